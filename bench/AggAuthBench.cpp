// Benchmarks of the aggregate-auth documents: building an answers document with AggAuth beside
// plain string concatenation of the same text, reading a 20 KB gateway reply with processXML
// beside libxml2 SAX with no-op handlers, and masking a text for the log (the 20 KB reply, and an
// 8 MB page of distinct element names) beside a copy of the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "LibxmlNoOpSax.h"
#include "PlatformSettings.h"
#include "Gateway/xml/AggAuth.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

const AggAuth::CredentialList& answers()
{
    static const AggAuth::CredentialList list = {
        {"username", "alice.example"}, {"password", "correct horse battery"}, {"secondary_username", "alice"},
        {"secondary_password", "second factor"}, {"verify_password", "x"}, {"answer", "123456"},
        {"group_list", "Employees"},
    };
    return list;
}

// No machine.json lookup: the benchmark measures the documents, not the file system.
void noMachineFile() { vxplatform::SetSetting(XmlAggAuthWriter::SETTING_MACHINE_ID_FILES, "/nonexistent/machine.json"); }

void BM_AggAuth_CreateAuthReplyXML(benchmark::State& state)
{
    noMachineFile();
    AggAuth aggAuth;
    AggAuth::Document out;
    for (auto _ : state) {
        aggAuth.CreateAuthReplyXML(answers(), out, nullptr);
        benchmark::DoNotOptimize(out.c_str());
    }
}

// The same document as AggAuth writes it, concatenated as plain text with no checks or escaping.
void BM_StringConcat_AuthReply(benchmark::State& state)
{
    for (auto _ : state) {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-reply\">"
                          "\n<version who=\"vpn\">1.0.0</version>\n<device-id>mac-intel</device-id>"
                          "\n<session-token></session-token>\n<session-id></session-id>\n<opaque></opaque>\n<auth>";
        std::string group;
        for (const auto& [name, value] : answers()) {
            if (name == "group_list") {
                group = value;
                continue;
            }
            if (name == "verify_password") continue;
            const std::string element = name == "answer" ? "password" : name;
            out += "\n<" + element + ">" + value + "</" + element + ">";
        }
        out += "</auth>\n<group-select>" + group + "</group-select>\n</config-auth>\n";
        benchmark::DoNotOptimize(out.data());
    }
}

// An "auth-request" reply of about 20 KB: a long group list and a configuration block.
const std::string& reply20KB()
{
    static const std::string xml = [] {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
            "aggregate-auth-version=\"2\">\n<opaque is-for=\"sg\">\n<tunnel-group>Employees</tunnel-group>\n"
            "<config-hash>1595829378234</config-hash>\n</opaque>\n<auth id=\"main\">\n<title>Login</title>\n"
            "<message>Please enter your username and password.</message>\n<form>\n"
            "<input type=\"text\" name=\"username\" label=\"Username:\"></input>\n"
            "<input type=\"password\" name=\"password\" label=\"Password:\"></input>\n"
            "<select name=\"group_list\" label=\"GROUP:\">\n";
        for (int i = 0; text.size() < 20 * 1024 - 200; ++i)
            text += "<option value=\"grp" + std::to_string(i) + "\">Group-" + std::to_string(i) +
                    " &amp; department</option>\n";
        text += "</select>\n</form>\n</auth>\n</config-auth>\n";
        return text;
    }();
    return xml;
}

void BM_AggAuth_ProcessXML_20KB(benchmark::State& state)
{
    AggAuth aggAuth;
    for (auto _ : state) {
        XmlAggAuthMgr tree;
        const long rc = aggAuth.processXML(reply20KB(), tree, false);
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply20KB().size()));
}

void BM_LibxmlNoOpSax_Reply20KB(benchmark::State& state) { LibxmlNoOpSax(state, reply20KB()); }

// A page of 8 MB of elements each of a name of its own, as a server that is no gateway may serve:
// the whole of it is masked before its start is logged. libxml2's cost grows with the square of
// the number of distinct names.
const std::string& distinctNames8MB()
{
    static const std::string page = [] {
        std::string text = "<html><body>";
        for (std::size_t i = 0; text.size() < 8U * 1024U * 1024U; ++i) {
            // The name is i in base 26, one letter a digit.
            text += '<';
            std::size_t rest = i;
            do {
                text += static_cast<char>('a' + rest % 26);
                rest /= 26;
            } while (rest != 0);
            text += "/>";
        }
        return text + "</body></html>";
    }();
    return page;
}

// As a reply is logged: masked, escaped and cut at 2048 bytes.
void maskForLog(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        const std::string logged = AggAuth::MaskForLog(text, 2048);
        benchmark::DoNotOptimize(logged.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void copy(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        std::string copied = text;
        benchmark::DoNotOptimize(copied.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_AggAuth_MaskForLog_Reply20KB(benchmark::State& state) { maskForLog(state, reply20KB()); }
void BM_StringCopy_Reply20KB(benchmark::State& state) { copy(state, reply20KB()); }
void BM_AggAuth_MaskForLog_DistinctNames8MB(benchmark::State& state) { maskForLog(state, distinctNames8MB()); }
void BM_StringCopy_DistinctNames8MB(benchmark::State& state) { copy(state, distinctNames8MB()); }

}  // namespace

BENCHMARK(BM_AggAuth_CreateAuthReplyXML);
BENCHMARK(BM_StringConcat_AuthReply);
BENCHMARK(BM_AggAuth_ProcessXML_20KB);
BENCHMARK(BM_LibxmlNoOpSax_Reply20KB);
BENCHMARK(BM_AggAuth_MaskForLog_Reply20KB);
BENCHMARK(BM_StringCopy_Reply20KB);
BENCHMARK(BM_AggAuth_MaskForLog_DistinctNames8MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringCopy_DistinctNames8MB)->Unit(benchmark::kMillisecond);
