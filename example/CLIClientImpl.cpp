// CLIClientImpl: the callbacks of the command-line client and what each prints, the prompt
// answers and the polling loop. Part of example/.
#include "CLIClientImpl.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "Public/PromptEntry.h"
#include "Public/ProtocolInfo.h"

const std::string SEP = "\n\t";

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{20};

// The interrupt (SIGINT) or termination (SIGTERM) that arrived, 0 while none has.
volatile std::sig_atomic_t g_interrupt = 0;
void onInterrupt(int signal) { g_interrupt = signal; }

// The interrupts this process takes: SIGINT and SIGTERM less any it was started to ignore.
// Written once by CatchInterrupts, before the API makes its threads, and only read after.
sigset_t g_caught;

// Waits up to limit for input on fd (fd -1: for nothing), taking an interrupt meanwhile; true
// when fd has input or has been closed.
bool waitTakingInterrupts(int fd, std::chrono::milliseconds limit)
{
    sigset_t open;
    pthread_sigmask(SIG_SETMASK, nullptr, &open);
    for (const int signal : {SIGINT, SIGTERM})
        if (sigismember(&g_caught, signal) == 1) sigdelset(&open, signal);
    pollfd entry{fd, POLLIN, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec timeout{static_cast<std::time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(limit - seconds).count())};
    const int ready = ::ppoll(fd >= 0 ? &entry : nullptr, fd >= 0 ? 1 : 0, &timeout, &open);
    return ready > 0;
}

// What tells one form from another: its kind and the names of its entries, and with
// withChoices the option each list holds as chosen (a gateway that moves to the chosen group
// answers with that group's form, without an error: a form of its own). A page with nothing to
// fill (one that only asks to go on) is known by what it says.
std::string formKey(const ConnectPromptInfo& prompt, bool withChoices)
{
    std::string key = std::to_string(static_cast<int>(prompt.getConnectPromptType()));
    if (prompt.countPromptEntry() == 0) key += '\n' + prompt.getMessage();
    std::list<std::string> names;
    for (const std::string& name : prompt.getListPromptNames(names)) {
        key += '\n' + name;
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (withChoices && entry != nullptr && entry->getPromptType() == Prompt_Combo) key += '=' + entry->getValue();
    }
    return key;
}

const char* noticeWord(MessageType type)
{
    switch (type) {
    case MSGTYPE_ERROR: return "Error";
    case MSGTYPE_WARNING: return "Warn";
    case MSGTYPE_INFO: return "Info";
    default: return "Unknown";
    }
}

}  // namespace

CLIClientImpl::CLIClientImpl() = default;

// The agent link must stop while this object is whole: its thread calls back into it.
CLIClientImpl::~CLIClientImpl() { ClientIfc::detach(); }

void CLIClientImpl::StatsCB(VPNStats& stats)
{
    if (m_done || m_requestType != REQUEST_STATS) return;
    std::string text;
    for (const std::string* key : {&VPNStats::State, &VPNStats::TunnelingMode, &VPNStats::TimeConnected,
                                   &VPNStats::BytesSent, &VPNStats::BytesReceived})
        text += SEP + VPNStats::getTranslatedLabel(*key) + stats.getStatValue(*key);
    for (const auto& protocol : stats.getProtocolInfo()) {
        if (!protocol || !protocol->isActive()) continue;
        for (const std::string* key : {&ProtocolInfo::Cipher, &ProtocolInfo::Protocol, &ProtocolInfo::Compression})
            text += SEP + VPNStats::getTranslatedLabel(*key) + protocol->getProtocolValue(*key);
    }
    std::printf("VPN Stats:%s\n", text.c_str());
    finish();
}

void CLIClientImpl::StateCB(VPNState state, VPNSubState, std::string stateText)
{
    if (m_noticesOnly) return;
    std::printf("Current State (%d): %s\n", static_cast<int>(state), stateText.c_str());
    switch (m_requestType) {
    case REQUEST_CONNECT:
        if (state == VPNSTATE_CONNECTED) finish();
        if (state == VPNSTATE_CONNECTING) m_sawConnecting = true;
        endFailedAttempt(state);
        break;
    case REQUEST_SHOW_GROUPS: endFailedAttempt(state); break;
    case REQUEST_STATE: finish(); break;
    case REQUEST_DISCONNECT: endDisconnect(state); break;
    default: break;
    }
}

void CLIClientImpl::BannerCB(const std::string&) { setBannerResponse(true); }

void CLIClientImpl::PreConnectReminderCB(const std::string& reminder)
{
    std::printf("\n%s", reminder.c_str());
    std::printf("Press enter key to continue... ");
    std::fflush(stdout);
    // An interrupt ends the wait as well; the polling loop then gives the request up.
    while (g_interrupt == 0) {
        if (waitTakingInterrupts(STDIN_FILENO, std::chrono::hours(1))) {
            (void)std::getchar();
            break;
        }
    }
    setPreConnectReminderResponse();
}

void CLIClientImpl::NoticeCB(const std::string& notice, MessageType type, bool)
{
    std::printf("Notice (%s): %s\n", noticeWord(type), notice.c_str());
}

void CLIClientImpl::ExitNoticeCB(const std::string& text, int code)
{
    std::printf("ExitNoticeCB (%d): %s\n", code, text.c_str());
}

void CLIClientImpl::ServiceReadyCB() {}

void CLIClientImpl::UserPromptCB(ConnectPromptInfo& prompt)
{
    if (m_done) return;
    if (m_requestType == REQUEST_CONNECT) {
        std::printf("User Message: %s\n", prompt.getMessage().c_str());
        // Sent back: the same form again, or a form with the same entries that carries the
        // gateway's error. A form is the gateway's that sent it: after a failover to a backup
        // server, its first form is a new one, whatever its entries.
        const std::string gateway = getConnectHost() + '\n';
        const std::string form = gateway + formKey(prompt, true);
        const std::string entries = gateway + formKey(prompt, false);
        const bool sameForm = m_answeredForms.count(form) != 0;
        const bool refused = prompt.hasAuthenticationError() && m_answeredEntries.count(entries) != 0;
        if (sameForm || refused) {
            // The gateway refused the answers it was given, and giving them again would only
            // count against the account. The attempt ends on the Disconnected state that the
            // cancel brings.
            m_failed = true;
            ClientIfc::cancel();
            return;
        }
        if (!setUserData(prompt)) {
            // A group the gateway does not offer: answering would sign on to another group than
            // asked, with other access. The attempt ends on the Disconnected state that the
            // cancel brings.
            std::printf("The group %s is not one the secure gateway offers.\n", m_group.c_str());
            printOptions(prompt.getPromptEntry(PromptEntry::GroupList));
            m_failed = true;
            ClientIfc::cancel();
            return;
        }
        m_answeredForms.insert(form);
        m_answeredEntries.insert(entries);
        UserSubmit();
    } else if (m_requestType == REQUEST_SHOW_GROUPS) {
        printGroupList(prompt);
        finish();
    }
}

void CLIClientImpl::CertBlockedCB(const std::string& host)
{
    std::printf("Certificate Blocked: %s is not a trusted server, the connection is refused.\n", host.c_str());
    setCertBlockedResponse(false);
}

void CLIClientImpl::CertWarningCB(const std::string& host, const std::list<std::string>& reasons, bool)
{
    std::string text;
    for (const std::string& reason : reasons) text += SEP + reason;
    std::printf("Certificate Warning: %s is not a trusted server, the connection is refused.%s\n", host.c_str(),
                text.c_str());
    setCertWarningResponse(false, false);
}

void CLIClientImpl::EventAvailable()
{
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_eventAvailable = true;
}

void CLIClientImpl::connect(std::string host, std::string user, const SecureString<std::string>& password,
                            std::string group)
{
    m_requestType = REQUEST_CONNECT;
    m_userName = user;
    SecureString<std::string>::Reset(user);
    m_password = password;
    m_group = std::move(group);
    // A refused request leaves no attempt to wait for; its notices say why.
    if (!ClientIfc::connect(std::move(host))) fail();
}

void CLIClientImpl::showGroups(std::string host)
{
    m_requestType = REQUEST_SHOW_GROUPS;
    if (!ClientIfc::connect(std::move(host))) fail();
}

void CLIClientImpl::disconnect()
{
    m_requestType = REQUEST_DISCONNECT;
    m_tunnelWasUp = ClientIfc::isConnected(false);
    ClientIfc::disconnect();
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

void CLIClientImpl::getStats()
{
    m_requestType = REQUEST_STATS;
    if (!ClientIfc::isConnected(false)) {
        std::printf("Tunnel not up, no stats to print.\n");
        finish();
        return;
    }
    ClientIfc::getStats();
}

void CLIClientImpl::printHostList()
{
    std::string text;
    for (const std::string& host : getHostNames()) text += host + SEP;
    std::printf("Host List:\n\t%s\n", text.c_str());
}

void CLIClientImpl::printDefaultHost() { std::printf("Default host: %s\n", getDefaultHostName().c_str()); }

bool CLIClientImpl::ProcessEvents(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_done) {
        if (g_interrupt != 0) {
            giveUp();
            return true;
        }
        const bool available = takeEventAvailable();
        std::fflush(stdout);
        if (available) ClientIfc::ProcessEvents();
        if (m_done) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            finish();
            return false;
        }
        (void)waitTakingInterrupts(-1, POLL_INTERVAL);
    }
    return true;
}

void CLIClientImpl::CatchInterrupts()
{
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A second interrupt ends the process at once.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&g_caught);
    for (const int signal : {SIGINT, SIGTERM}) {
        // A signal the process was started to ignore (a background job, trap '' in a script)
        // stays ignored, and is neither blocked nor watched: Linux keeps a blocked signal pending
        // even when it is ignored, and a watcher would then read it as an interrupt.
        struct sigaction current{};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        (void)sigaction(signal, &action, nullptr);
        sigaddset(&g_caught, signal);
    }
    pthread_sigmask(SIG_BLOCK, &g_caught, nullptr);
}

void CLIClientImpl::ReleaseInterrupts()
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current{};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == onInterrupt)
            (void)std::signal(signal, SIG_DFL);
    }
    pthread_sigmask(SIG_UNBLOCK, &g_caught, nullptr);
}

int CLIClientImpl::Interruption() { return g_interrupt; }

CLIClientImpl::AttachInterrupts::AttachInterrupts()
{
    // The interrupts are blocked on every thread (CatchInterrupts): one that arrives stays pending
    // until this thread reads it. A signal the process ignores is not among them: unblocked, it is
    // dropped as it arrives. With both ignored there is nothing to watch.
    if (sigismember(&g_caught, SIGINT) != 1 && sigismember(&g_caught, SIGTERM) != 1) return;
    m_signals = ::signalfd(-1, &g_caught, SFD_CLOEXEC);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_signals < 0 || m_stop < 0) return;  // attach then runs as it would without the guard
    m_watch = std::thread([signals = m_signals, stop = m_stop] {
        pollfd entries[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (entries[1].revents != 0 || (entries[0].revents & ~POLLIN) != 0) return;
            signalfd_siginfo taken{};
            if (::read(signals, &taken, sizeof taken) != sizeof taken) continue;
            std::printf("Interrupted: the request was given up.\n");
            std::fflush(stdout);
            std::_Exit(128 + static_cast<int>(taken.ssi_signo));
        }
    });
}

CLIClientImpl::AttachInterrupts::~AttachInterrupts()
{
    if (m_watch.joinable()) {
        // An eventfd's count of 1 always fits: the write cannot fail.
        const std::uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_watch.join();
    }
    if (m_signals >= 0) ::close(m_signals);
    if (m_stop >= 0) ::close(m_stop);
}

// An interrupted attempt is given up where it stands: its sign-on at the gateway, or the tunnel
// that the agent service was asked to bring up.
void CLIClientImpl::giveUp()
{
    // What the API queued before the signal counts: the Connecting it reports just before it hands
    // the session to the agent service says that the tunnel was asked for.
    if (takeEventAvailable()) ClientIfc::ProcessEvents();
    std::printf("Interrupted: the request was given up.\n");
    std::fflush(stdout);
    // Another interrupt while the API winds down ends the process at once.
    ReleaseInterrupts();
    const bool signingOn = ClientIfc::isConnectRequestActive();
    if ((m_requestType == REQUEST_CONNECT || m_requestType == REQUEST_SHOW_GROUPS) && signingOn) ClientIfc::cancel();
    // A connect no longer signing on has handed its session over, or failed (the disconnect then
    // finds no tunnel and asks the agent service for nothing).
    if (m_requestType == REQUEST_CONNECT && (m_sawConnecting || !signingOn)) ClientIfc::disconnect();
    fail();
}

void CLIClientImpl::deliverRemainingNotices()
{
    m_noticesOnly = true;
    if (takeEventAvailable()) ClientIfc::ProcessEvents();
    std::fflush(stdout);
}

bool CLIClientImpl::takeEventAvailable()
{
    std::lock_guard<std::mutex> guard(m_eventLock);
    return std::exchange(m_eventAvailable, false);
}

bool CLIClientImpl::setUserData(ConnectPromptInfo& prompt)
{
    // Only the group list names the groups: a form may carry other lists too (PIN options made of
    // radio fields), which say nothing of whether the group is offered. The group is chosen before
    // anything else is filled in, so a form whose group list lacks the group given is left
    // unanswered; without a group given, the list keeps the gateway's choice.
    PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    if (groups != nullptr && groups->getPromptType() == Prompt_Combo && !m_group.empty() &&
        !groups->setValue(m_group))
        return false;
    std::list<std::string> names;
    for (const std::string& name : prompt.getListPromptNames(names)) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr) continue;
        // Another list takes the group only where it offers it as an option, else keeps its own.
        if (entry != groups && entry->getPromptType() == Prompt_Combo && !m_group.empty())
            (void)entry->setValue(m_group);
        if (name == PromptEntry::Username)
            (void)entry->setValue(m_userName.str());
        else if (name == PromptEntry::Password)
            (void)entry->setValue(m_password.str());
    }
    return true;
}

void CLIClientImpl::printGroupList(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    for (const std::string& name : prompt.getListPromptNames(names)) printOptions(prompt.getPromptEntry(name));
}

void CLIClientImpl::printOptions(const PromptEntry* list)
{
    if (list == nullptr || list->getPromptType() != Prompt_Combo) return;
    std::string text;
    for (const std::string& option : list->getValueOptions()) text += SEP + option;
    std::printf("Group List: %s\n", text.c_str());
}

// An attempt that fails before the tunnel (gateway down, certificate refused, a cancelled form)
// never reports Connecting: it is over once Disconnected comes with no connect request active.
// One that reported Connecting is over at the next Disconnected.
void CLIClientImpl::endFailedAttempt(VPNState state)
{
    if (m_done || state != VPNSTATE_DISCONNECTED) return;
    if (m_sawConnecting || !ClientIfc::isConnectRequestActive()) fail();
}

// The first state after attach is Disconnected whatever the tunnel's state, so with a tunnel up the
// request is over only at a Disconnected that follows the tunnel's own states.
void CLIClientImpl::endDisconnect(VPNState state)
{
    if (m_done) return;
    if (state != VPNSTATE_DISCONNECTED) {
        m_sawTunnelState = true;
        return;
    }
    if (!m_tunnelWasUp || m_sawTunnelState) finish();
}

void CLIClientImpl::fail()
{
    m_failed = true;
    finish();
}

// The request is over: the stored answers are of no further use.
void CLIClientImpl::finish()
{
    m_done = true;
    SecureString<std::string>::Reset(m_userName.str());
    SecureString<std::string>::Reset(m_password.str());
}

std::wstring convertMultiByteToWide(const std::string& text)
{
    const std::size_t length = std::mbstowcs(nullptr, text.c_str(), 0);
    if (length == static_cast<std::size_t>(-1) || length < 1) {
        std::printf("convertMultiByteToWide : Conversion failed\n");
        return std::wstring();
    }
    std::vector<wchar_t> buffer(length + 1);
    (void)std::mbstowcs(buffer.data(), text.c_str(), length + 1);
    return std::wstring(buffer.data(), length);
}
