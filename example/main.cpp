// main: the command-line client's entry: one command from the command line, run against the
// agent service through the public client interface. Part of example/.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CLIClientImpl.h"
#include "PlatformSettings.h"

namespace {

// How long a request may wait for the callback that completes it (a refused connect, a gateway
// that fails before its first prompt, statistics that never come) before the client gives up.
constexpr const char* SETTING_REQUEST_LIMIT_MS = "example_request_limit_ms";
constexpr const char* DEFAULT_REQUEST_LIMIT_MS = "600000";
// The agent service takes a tunnel down within seconds; a disconnect it has not carried out by
// then (it went away meanwhile, or holds the command) is reported as not completed.
constexpr std::chrono::milliseconds DISCONNECT_LIMIT{30000};

void usage()
{
    std::printf("usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, defaultHost, "
                "showGroups <host>]\n");
}

std::chrono::milliseconds requestLimit()
{
    const std::string text = vxplatform::GetSetting(SETTING_REQUEST_LIMIT_MS, DEFAULT_REQUEST_LIMIT_MS);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value == 0) return std::chrono::milliseconds(600000);
    return std::chrono::milliseconds(value);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        usage();
        return 0;
    }
    const std::string command = argv[1];
    // The password leaves the command line at once, so the process table no longer shows it.
    SecureString<std::string> password;
    if (command == "connect" && argc >= 5) password = SecureString<std::string>::GetAndClear(argv[4]);

    CLIClientImpl::CatchInterrupts();
    auto client = std::make_unique<CLIClientImpl>();
    bool poll = true;
    if (command == "hosts" || command == "defaultHost") {
        if (command == "hosts")
            client->printHostList();
        else
            client->printDefaultHost();
        client.reset();
        return 0;
    }
    bool attached = false;
    {
        const CLIClientImpl::AttachInterrupts interrupts;
        attached = client->attach(ClientType_CLI, true, true);
    }
    if (!attached) {
        std::printf("Failed to contact vpn service, check log\n");
        std::fflush(stdout);
        client.reset();
        return 1;
    }
    // attach succeeds without the agent service, whose link keeps trying in the background: a
    // command run without it still shows what the API says, but it has not done its work.
    const bool serviceReached = client->isAgentConnected();
    if (command == "connect" && argc >= 5) {
        client->connect(argv[2], argv[3], password, argc == 6 ? argv[5] : "");
    } else if (command == "disconnect") {
        client->disconnect();
    } else if (command == "stats") {
        client->getStats();
    } else if (command == "state") {
        client->SetRequestType(REQUEST_STATE);
        std::printf("%s\n", client->isConnected(false) ? "Tunnel up" : "Tunnel down");
    } else if (command == "showGroups" && argc == 3) {
        client->showGroups(argv[2]);
    } else {
        usage();
        poll = false;
    }
    SecureString<std::string>::Reset(password.str());
    int status = 0;
    if (poll) {
        const auto limit = command == "disconnect" ? std::min(requestLimit(), DISCONNECT_LIMIT) : requestLimit();
        if (!client->ProcessEvents(limit)) {
            std::printf("The request did not complete in time.\n");
            status = 1;
        }
        client->deliverRemainingNotices();
        if (client->requestFailed() || !serviceReached) status = 1;
        if (CLIClientImpl::Interruption() != 0) status = 128 + CLIClientImpl::Interruption();
    }
    CLIClientImpl::ReleaseInterrupts();
    std::fflush(stdout);
    client->detach();
    client.reset();
    return status;
}
