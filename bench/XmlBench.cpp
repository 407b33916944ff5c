// Benchmarks of the XML layer: building an element tree from a gateway reply and a profile beside
// the check of the gateway's caps alone and libxml2 SAX with no-op handlers, and the writer's
// document building (and the SecureString under it) beside std::string.
#include <benchmark/benchmark.h>

#include <string>

#include "LibxmlNoOpSax.h"
#include "Utility/SecureString.h"
#include "Xml/MXRSaxWriter.h"
#include "Xml/XmlDocumentLimits.h"
#include "Xml/XmlHierarchicalMgr.h"

namespace {

// An aggregate-auth "auth-request" reply of about 5 KB, as a gateway sends it.
std::string aggAuthReply()
{
    // The reply is built in three parts: a fixed header, options appended until the text passes
    // 4600 bytes, and the closing tags, which bring it to about 5 KB.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
        "aggregate-auth-version=\"2\">\n<opaque is-for=\"sg\">\n<tunnel-group>Employees</tunnel-group>\n"
        "<auth-method>single-sign-on-v2</auth-method>\n<config-hash>1595829378234</config-hash>\n</opaque>\n"
        "<auth id=\"main\">\n<title>Login</title>\n<message>Please enter your username and password.</message>\n"
        "<banner></banner>\n<form>\n<input type=\"text\" name=\"username\" label=\"Username:\"></input>\n"
        "<input type=\"password\" name=\"password\" label=\"Password:\"></input>\n"
        "<select name=\"group_list\" label=\"GROUP:\">\n";
    // The loop stops on size, not on a count, so the number of options follows from the header's
    // length; option 3, for example, reads "Group-3 &amp; department 21", giving the parser an
    // entity to resolve in each option.
    for (int i = 0; xml.size() < 4600; ++i)
        xml += "<option>Group-" + std::to_string(i) + " &amp; department " + std::to_string(i * 7) + "</option>\n";
    xml += "</select>\n</form>\n</auth>\n<host-scan-token>ABCDEF0123456789</host-scan-token>\n</config-auth>\n";
    return xml;
}

// A VPN profile of about 200 KB: preferences and a long server list.
std::string profile()
{
    // The profile grows one HostEntry at a time until it reaches 200 * 1024 = 204800 bytes, so
    // after the closing tags it is slightly over that.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkProfile xmlns=\"http://schemas.xmlsoap.org/encoding/\">\n"
        "<ClientInitialization>\n<UseStartBeforeLogon UserControllable=\"true\">false</UseStartBeforeLogon>\n"
        "<AutomaticCertSelection UserControllable=\"true\">true</AutomaticCertSelection>\n"
        "<ProxySettings>Native</ProxySettings>\n</ClientInitialization>\n<ServerList>\n";
    for (int i = 0; xml.size() < 200 * 1024; ++i) {
        const std::string n = std::to_string(i);
        // PrimaryProtocol holds both text and a child element, so the tree builder handles mixed
        // content in every entry.
        xml += "<HostEntry>\n<HostName>Gateway " + n + "</HostName>\n<HostAddress>gw" + n +
               ".vpn.example.com</HostAddress>\n<UserGroup>Employees</UserGroup>\n<BackupServerList>\n"
               "<HostAddress>backup" + n + ".vpn.example.com</HostAddress>\n</BackupServerList>\n"
               "<PrimaryProtocol>IPsec<StandardAuthenticationOnly>true</StandardAuthenticationOnly>"
               "</PrimaryProtocol>\n</HostEntry>\n";
    }
    xml += "</ServerList>\n</VexalinkProfile>\n";
    return xml;
}

// The document is built by the caller and passed by reference, so generating it is never timed;
// each iteration builds and destroys a whole tree, and getRoot is passed to DoNotOptimize so the
// build cannot be discarded.
void BuildTree(benchmark::State& state, const std::string& document)
{
    for (auto _ : state) {
        long rc = 0;
        XmlHierarchicalMgr mgr(rc, document, false, true);
        benchmark::DoNotOptimize(mgr.getRoot());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

// The check of the gateway reader's caps alone, the first step of each tree built from a text.
void CheckLimits(benchmark::State& state, const std::string& document)
{
    // The reason string is declared once, outside the loop, and check is handed the same string on
    // every iteration.
    std::string why;
    for (auto _ : state) {
        const long rc = GATEWAY_XML_LIMITS.check(document, why);
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

// Each wrapper's argument is a temporary made before the call, and it lives until BuildTree,
// CheckLimits or LibxmlNoOpSax returns, so all three measures of one document see identical bytes.
void BM_XmlTree_AggAuthReply5KB(benchmark::State& state) { BuildTree(state, aggAuthReply()); }
void BM_XmlLimitsCheck_AggAuthReply5KB(benchmark::State& state) { CheckLimits(state, aggAuthReply()); }
void BM_LibxmlNoOpSax_AggAuthReply5KB(benchmark::State& state) { LibxmlNoOpSax(state, aggAuthReply()); }
void BM_XmlTree_Profile200KB(benchmark::State& state) { BuildTree(state, profile()); }
void BM_XmlLimitsCheck_Profile200KB(benchmark::State& state) { CheckLimits(state, profile()); }
void BM_LibxmlNoOpSax_Profile200KB(benchmark::State& state) { LibxmlNoOpSax(state, profile()); }

// PIECES = 102400 / 20 = 5120 appends per iteration, 102400 bytes in all; the XML prolog the
// string benchmarks start from is not counted as processed.
const std::string PIECE = "0123456789abcdefghij";  // 20 bytes
constexpr int PIECES = 100 * 1024 / 20;

void BM_SecureDocument_100KB_From20ByteAppends(benchmark::State& state)
{
    for (auto _ : state) {
        // A new writer in each iteration starts from an empty document; startDocument is called
        // before the first characters call.
        MXRSaxWriter writer("/unused/", "f.xml", "r");
        (void)writer.startDocument(nullptr);
        for (int i = 0; i < PIECES; ++i) (void)writer.characters(PIECE);
        benchmark::DoNotOptimize(writer.getDocument().c_str());
    }
    // iterations() is converted to int64 before it is multiplied, so iterations * 5120 * 20 is
    // computed in 64 bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * PIECES * 20);
}

// The string alone, without the writer's escaping checks.
void BM_SecureString_100KB_From20ByteAppends(benchmark::State& state)
{
    for (auto _ : state) {
        // This starts from the same prolog as the std::string benchmark below, so the two differ
        // only in the string type.
        SecureString<std::string> document(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>"));
        for (int i = 0; i < PIECES; ++i) document += PIECE;
        benchmark::DoNotOptimize(document.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * PIECES * 20);
}

void BM_StdString_100KB_From20ByteAppends(benchmark::State& state)
{
    for (auto _ : state) {
        std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>";
        for (int i = 0; i < PIECES; ++i) document += PIECE;
        benchmark::DoNotOptimize(document.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * PIECES * 20);
}

}  // namespace

BENCHMARK(BM_XmlTree_AggAuthReply5KB);
BENCHMARK(BM_XmlLimitsCheck_AggAuthReply5KB);
BENCHMARK(BM_LibxmlNoOpSax_AggAuthReply5KB);
BENCHMARK(BM_XmlTree_Profile200KB);
BENCHMARK(BM_XmlLimitsCheck_Profile200KB);
BENCHMARK(BM_LibxmlNoOpSax_Profile200KB);
BENCHMARK(BM_SecureDocument_100KB_From20ByteAppends);
BENCHMARK(BM_SecureString_100KB_From20ByteAppends);
BENCHMARK(BM_StdString_100KB_From20ByteAppends);
