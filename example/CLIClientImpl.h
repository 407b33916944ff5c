// CLIClientImpl: the command-line client's application object: runs one request, prints what the
// API reports and drains the event queue from the main thread. Part of example/.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Public/ClientIfc.h"
#include "Utility/SecureString.h"

class PromptEntry;

// What the running command waits for.
enum RequestType : std::uint32_t
{
    REQUEST_CONNECT = 0,
    REQUEST_SHOW_GROUPS = 1,
    REQUEST_STATE = 2,
    REQUEST_STATS = 3,
    REQUEST_DISCONNECT = 4,
    REQUEST_NONE = 5,
};

// Lays out lists: every item on its own tab-indented line.
extern const std::string SEP;

// One request per run: once it is complete, the prompts and statistics that the same delivery
// still brings are left out; states and notices are always shown. Everything but EventAvailable
// runs on the main thread; EventAvailable runs on API threads
// while they hold the event queue's lock, so m_eventLock guards only the event-available flag
// and is never held across ClientIfc::ProcessEvents.
class CLIClientImpl : public ClientIfc
{
public:
    CLIClientImpl();
    ~CLIClientImpl() override;

    void StatsCB(VPNStats& stats) override;
    void StateCB(VPNState state, VPNSubState subState, std::string stateText) override;
    void BannerCB(const std::string& banner) override;
    void PreConnectReminderCB(const std::string& reminder) override;
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override;
    void ExitNoticeCB(const std::string& text, int code) override;
    void ServiceReadyCB() override;
    void UserPromptCB(ConnectPromptInfo& prompt) override;
    void CertBlockedCB(const std::string& host) override;
    void CertWarningCB(const std::string& host, const std::list<std::string>& reasons, bool importAllowed) override;
    void EventAvailable() override;

    // password is wiped by its own type when the request ends.
    void connect(std::string host, std::string user, const SecureString<std::string>& password, std::string group);
    void showGroups(std::string host);
    void disconnect();
    void getStats();
    void SetRequestType(RequestType type) { m_requestType = type; }
    void printHostList();
    void printDefaultHost();
    // Drains events until the request is complete or limit has passed; true when complete (an
    // interrupt completes it as failed).
    bool ProcessEvents(std::chrono::milliseconds limit);
    // Called before the API makes its threads: SIGINT and SIGTERM are kept from every thread and
    // taken only while the main thread waits, which then gives the request up. One the process
    // was started to ignore stays ignored, and is neither blocked nor watched anywhere.
    static void CatchInterrupts();
    // Once the request is over: an interrupt ends the process at once again, also while the API
    // detaches.
    static void ReleaseInterrupts();
    // The signal that interrupted the request, 0 when none did.
    static int Interruption();
    // Held while attach runs: the main thread then waits inside the API, where it cannot take an
    // interrupt, so a thread of this guard takes it and ends the process with its status. Nothing
    // has been asked of the agent service or a gateway yet.
    class AttachInterrupts
    {
    public:
        AttachInterrupts();
        ~AttachInterrupts();
        AttachInterrupts(const AttachInterrupts&) = delete;
        AttachInterrupts& operator=(const AttachInterrupts&) = delete;

    private:
        int m_signals = -1;  // the caught interrupts, readable once one is pending
        int m_stop = -1;     // readable once attach has returned
        std::thread m_watch;
    };
    // After the request: delivers what is still queued, printing only its notices (the one that
    // says why a request failed may be queued just behind the event that ended it).
    void deliverRemainingNotices();
    // The request ended without doing what it was for (a connect without a tunnel, a form the
    // gateway sent back, a refused request).
    bool requestFailed() const { return m_failed; }

private:
    // Tests and clears the event-available flag under m_eventLock.
    bool takeEventAvailable();
    // Fills the form with the request's answers; false, with the credentials left out, when the
    // form's group list offers no option for the group given.
    bool setUserData(ConnectPromptInfo& prompt);
    // One "Group List:" line for each list of the form.
    void printGroupList(ConnectPromptInfo& prompt);
    // The "Group List:" line of one list; nothing for null or an entry that is no list.
    static void printOptions(const PromptEntry* list);
    // The state ends a connect or show-groups request when the attempt is over without a tunnel.
    void endFailedAttempt(VPNState state);
    // The state ends a disconnect request once the tunnel is down.
    void endDisconnect(VPNState state);
    void finish();
    void fail();
    void giveUp();

    std::atomic<RequestType> m_requestType{REQUEST_NONE};
    SecureString<std::string> m_userName;
    SecureString<std::string> m_password;
    std::string m_group;
    std::mutex m_eventLock;
    bool m_done = false;
    bool m_eventAvailable = false;
    bool m_sawConnecting = false;
    bool m_failed = false;
    bool m_noticesOnly = false;
    // A disconnect request: the tunnel was up when it was made, and a state other than
    // Disconnected has been reported since.
    bool m_tunnelWasUp = false;
    bool m_sawTunnelState = false;
    // The forms of this connect that were answered (each is answered once), with and without the
    // options chosen in their lists, each under the gateway that sent it.
    std::set<std::string> m_answeredForms;
    std::set<std::string> m_answeredEntries;
};

// The multibyte text in wide characters; empty (with a message) when it does not convert.
std::wstring convertMultiByteToWide(const std::string& text);
