// Benchmark of the connection manager's reading of a gateway form reply: a 5 KB "auth-request"
// through processResponseStringFromSG into a prompt, beside libxml2 SAX with no-op handlers
// over the same bytes. Builds with the test seams read it as aggregate authentication; others
// as the older form protocol, which takes the same form translation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ConnectMgr/ConnectMgr.h"
#include "LibxmlNoOpSax.h"
#include "NullClientIfc.h"

namespace {

// A login form with a message, a banner, user and password fields, hidden fields and a group
// list long enough to make the reply 5 KB.
const std::string& formReply5KB()
{
    static const std::string reply = [] {
        std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">
<opaque is-for="sg"><tunnel-group>Employees</tunnel-group><config-hash>1700000000000</config-hash></opaque>
<auth id="main"><title>Login</title>
<message>Please enter your username and password.</message>
<banner>Use of this network is monitored.&lt;BR&gt;Unauthorised access is prohibited.</banner>
<form method="post" action="/+PLOQE+/login">
<input type="text" name="username" label="Username:"></input>
<input type="password" name="password" label="Password:"></input>
<input type="hidden" name="tgcookie" value="0123456789abcdef"/>
<select name="group_list" label="GROUP:">
)";
        for (int i = 0; text.size() < 5 * 1024 - 200; ++i)
            text += "<option value=\"group-" + std::to_string(i) + "\" username_editable=\"true\">Group number " +
                    std::to_string(i) + "</option>\n";
        text += "</select>\n</form></auth>\n</config-auth>\n";
        return text;
    }();
    return reply;
}

// The bytes both benchmarks read: the whole reply, or its "auth" part for the older protocol.
const std::string& subjectReply()
{
#ifdef VX_TEST_SEAMS
    return formReply5KB();
#else
    static const std::string auth = [] {
        const std::string& reply = formReply5KB();
        const std::size_t start = reply.find("<auth");
        return reply.substr(start, reply.find("</auth>") + 7 - start);
    }();
    return auth;
#endif
}

void BM_ConnectMgr_ProcessResponseStringFromSG_Form5KB(benchmark::State& state)
{
    static vxfuzz::AgentLink link;
    ConnectMgr mgr(link.client, *link.agent);
    const std::string& reply = subjectReply();
#ifdef VX_TEST_SEAMS
    mgr.repliesHooksForTest().active = true;
    mgr.repliesHooksForTest().aggAuthEnabled = true;
#endif
    ConnectPromptInfo prompt("");
    std::string replyToSend;
    bool certificateNeeded = false;
    bool multiCertReplyReady = false;
    for (auto _ : state) {
        const bool ok =
            mgr.processResponseStringFromSG(reply, prompt, replyToSend, certificateNeeded, multiCertReplyReady);
        benchmark::DoNotOptimize(ok);
        if (!ok) {
            state.SkipWithError("the form reply was not understood");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

void BM_LibxmlNoOpSax_Form5KB(benchmark::State& state) { LibxmlNoOpSax(state, subjectReply()); }

}  // namespace

BENCHMARK(BM_ConnectMgr_ProcessResponseStringFromSG_Form5KB);
BENCHMARK(BM_LibxmlNoOpSax_Form5KB);
