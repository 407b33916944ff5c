// CSocketTransport: the abstract base of every socket connection: connect or adopt, one read and
// a queue of writes completed through descriptor events, options. Part of vpn/Common/IPC.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IPC/CAcceptedSocketInfo.h"
#include "IPC/CCEvent.h"
#include "IPC/CPacketMetaData.h"
#include "IPC/CSockDataCtx.h"
#include "IPC/CSocketSupport.h"
#include "IPC/ISocketTransportCB.h"
#include "IPC/SocketType.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CIPAddr.h"
#include "Utility/CTimer.h"
#include "Utility/ITimerCB.h"

// Takes no lock: its owner makes every call, and its completions run, on the thread that
// services its execution context (terminateConnection completes on its caller's thread). Every
// send uses MSG_NOSIGNAL, so a peer that went away gives a failed write, never SIGPIPE, without
// changing the process's signal disposition. Sockets are close-on-exec.
class CSocketTransport : private ITimerCB
{
public:
    enum ASYNC_FLAGS : int
    {
        ASYNC_NONE = 0,       // connected synchronously, or adopted
        ASYNC_CONNECTED = 1,  // the connect event fired
        ASYNC_TIMEOUT = 2,    // the connect timer expired
    };

    // result: SOCKETTRANSPORT_ERROR_BAD_PARAMETER (unlisted kind, null callback),
    // EXECUTIONCONTEXT_ERROR_NO_INSTANCE, the socket support's failure, else 0.
    CSocketTransport(long& result, CExecutionContext::INSTANCE_ID contextId, SOCKTYPE type,
                     ISocketTransportCB* callback);
    // Adopts an accepted connection. On failure the descriptor is forgotten, not closed: it
    // stays the caller's.
    CSocketTransport(long& result, CAcceptedSocketInfo& info, ISocketTransportCB* callback);
    // Closes the descriptor; reports nothing (the owner terminates first).
    virtual ~CSocketTransport();
    CSocketTransport(const CSocketTransport&) = delete;
    CSocketTransport& operator=(const CSocketTransport&) = delete;

    [[nodiscard]] virtual long initiateTransport();
    // Closes, reports every outstanding request with SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED
    // (writes in queue order, then the read) and returns to idle; the close's result.
    [[nodiscard]] virtual long terminateConnection();
    // One read of exactly length bytes (stream kinds without partial mode), completed through
    // OnSocketReadComplete; a failure of the first attempt is returned and no callback follows.
    [[nodiscard]] virtual long readSocket(unsigned char* buffer, unsigned int length, void* context);
    // Queues a write, completed through OnSocketWriteComplete in call order.
    [[nodiscard]] virtual long writeSocket(unsigned char* buffer, unsigned int length, void* context);
    // Writes everything before returning; no callback.
    [[nodiscard]] virtual long writeSocketBlocking(unsigned char* buffer, unsigned int length) = 0;

    // Creates the socket and connects it to remote:remotePort. A stream kind refuses a local
    // address with a port; a non-empty text fails; a non-empty interface name binds the socket
    // to that interface first.
    [[nodiscard]] long connectTransport(const CIPAddr& remote, unsigned short remotePort, const CIPAddr* local,
                                        unsigned short localPort, const std::string& text,
                                        const std::string& interfaceName);
    // Closes the descriptor only (shut down first when asked); the transport stays closed
    // until terminated.
    [[nodiscard]] long closeConnection(bool shutdownFirst);
    // Waits until the peer closes its end, discarding what arrives; 0,
    // SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT, or a refusal.
    [[nodiscard]] long waitForSocketClose(unsigned int milliseconds);
    void setPartialReadMode(bool on);
    void SetInlineCompleteMode(bool on);
    // Asks the next connectTransport to connect asynchronously (completion through
    // OnTransportInitiateComplete, bounded by an 8-second timer).
    void setAsyncConnectMode(bool on) { m_asyncConnectRequested = on; }
    // The longest a blocking write waits for the peer to take more bytes (default 30 s); a
    // stalled peer then fails the write instead of holding the calling thread for ever.
    void setBlockingWriteLimit(unsigned int milliseconds) { m_blockingWriteLimitMs = milliseconds; }

    // Options.
    [[nodiscard]] long setLingerMode(bool on, unsigned int lingerTime);
    [[nodiscard]] long setBufferSize(unsigned int sendSize, unsigned int receiveSize);
    [[nodiscard]] long setMaxBufferSize(int option, unsigned int size, const std::string& label);
    [[nodiscard]] long disableSigPipe();
    void setDSCPPreservationAllowed(bool allowed) { m_dscpPreservationAllowed = allowed; }
    [[nodiscard]] long setDiffServ(CPacketMetaData* metadata);
    [[nodiscard]] long bindSocketToInterface(const std::string& name, int family);
    [[nodiscard]] long setLocalAddress(const CIPAddr& address, unsigned short port, const std::string& name);
    // The path MTU towards the peer, 0 when it cannot be found (logged).
    unsigned int getTransportMTU(const CIPAddr* fallbackLocal);
    [[nodiscard]] long ProtectTunnel();
    [[nodiscard]] long ConfigureRemoteWakeup(bool on);

    int GetDescriptor() const { return m_descriptor; }
    const std::string& GetDescription() const { return m_description; }
    const sockaddr_storage& GetLocalAddress() const { return m_localAddress; }
    const sockaddr_storage& GetRemoteAddress() const { return m_remoteAddress; }

protected:
    [[nodiscard]] virtual long internalReadSocket(CSockDataCtx* request) = 0;
    [[nodiscard]] virtual long internalWriteSocket(CSockDataCtx* request) = 0;
    [[nodiscard]] virtual long preSocketConnectionProcessing();

    [[nodiscard]] long createConnectionObjects();
    void destroyConnectionObjects();
    [[nodiscard]] long createSocket(int family);
    [[nodiscard]] long postConnectProcessing(ASYNC_FLAGS flags);
    void completeReadRequest(long result, CSockDataCtx& request);
    void completeWriteRequest(long result, CSockDataCtx& request);
    [[nodiscard]] long getAvailWriteCtx(CSockDataCtx*& out);
    CSockDataCtx* getCurrWriteCtx();
    CSockDataCtx* getNextWriteOpCtx(CSockDataCtx* request);
    static void callbackHandler(void* context, int parameter);

    // Waits up to the blocking-write limit for the descriptor to take more bytes; 0 or a code.
    [[nodiscard]] long waitWritable();

    // What the kinds share around their system calls; call names the kind's call in the logs.
    // The bytes one attempt may ask the system for.
    static std::size_t attemptLength(const CSockDataCtx& request);
    // Sends every byte with MSG_NOSIGNAL, retrying after signals and waiting (waitWritable)
    // while the descriptor takes nothing; the caller has checked its arguments.
    [[nodiscard]] long sendAllBlocking(const unsigned char* buffer, unsigned int length, const char* call);
    // Completes one attempt on request from the call's count and errno (error): progress is
    // completed inline or through the event, a would-block makes the event watch the
    // descriptor, 0 bytes are the peer's shutdown (stream kinds log it in plain words).
    [[nodiscard]] long finishReadAttempt(CSockDataCtx& request, ssize_t got, int error, const char* call);
    [[nodiscard]] long finishWriteAttempt(CSockDataCtx& request, ssize_t sent, int error, const char* call);

    // The kinds' attempts use these.
    CCEvent* readEvent() { return m_readEvent.get(); }
    CCEvent* writeEvent() { return m_writeEvent.get(); }
    bool inlineCompletion() const { return m_inlineCompletion; }
    void setWaitingForReadable(bool waiting) { m_waitingForReadable = waiting; }
    bool waitingForReadable() const { return m_waitingForReadable; }
    bool asyncConnectUnderway() const { return m_asyncConnectUnderway; }
    int socketType() const { return m_socketType; }

    int m_descriptor = -1;

    // Read-ahead of the stream kind: bytes that one system call read past its request, handed
    // to the next read before the socket is asked again. They may be secret: each piece is
    // wiped when taken, and all of them when the connection closes.
    static constexpr std::size_t READ_AHEAD_SIZE = 4096;
    // Moves up to wanted held bytes to out; the number moved.
    std::size_t takeReadAhead(unsigned char* out, std::size_t wanted);
    // Keeps the count bytes at the start of the read-ahead buffer (read there just now) and
    // whether that read left the socket empty.
    void keepReadAhead(std::size_t count, bool drained);
    // The read-ahead buffer, made on first use.
    unsigned char* readAheadBuffer();
    // True once for a read started from a read dispatch right after a read that left the
    // socket empty: it may wait for readability at once instead of trying first.
    bool takeDrainedHint();

private:
    void OnTimerExpired(void* context, std::uint64_t parameter) override;
    [[nodiscard]] long setDefaultValues();
    [[nodiscard]] long construct(CExecutionContext::INSTANCE_ID contextId, SOCKTYPE type, ISocketTransportCB* callback);
    [[nodiscard]] long startAsyncConnect();
    [[nodiscard]] long makeNonBlocking();
    void composeDescription();
    void dispatchReadEvent();
    void dispatchWriteEvent();
    void dispatchConnectEvent();
    void failConnect(long& rc, const char* operation);

    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<CCEvent> m_readEvent;
    std::unique_ptr<CCEvent> m_writeEvent;
    bool m_waitingForReadable = false;
    bool m_inlineCompletion = false;
    std::unique_ptr<CSocketSupport> m_socketSupport;
    ISocketTransportCB* m_callback = nullptr;
    sockaddr_storage m_remoteAddress{};
    sockaddr_storage m_localAddress{};
    int m_socketType = 0;
    int m_protocol = 0;
    std::string m_description;
    std::uint8_t m_lastDscp = 0;
    bool m_dscpPreservationAllowed = false;
    bool m_diffServFailureLogged = false;
    std::uint32_t m_writeHead = 0;
    std::uint32_t m_writeCount = 0;
    bool m_partialReadMode = false;
    std::unique_ptr<CCEvent> m_connectEvent;
    bool m_asyncConnectUnderway = false;
    bool m_asyncConnectRequested = false;
    bool m_terminated = false;
    bool m_closed = false;
    std::unique_ptr<CTimer> m_connectTimer;
    std::vector<std::unique_ptr<CSockDataCtx>> m_writeRing;
    std::unique_ptr<CSockDataCtx> m_readContext;
    unsigned int m_blockingWriteLimitMs = 30000;
    // The close wait's read; a member, so the read context never points at a finished frame.
    unsigned char m_closeWaitScratch[100] = {};
    // While a read event is dispatched, a read that makes progress (typically one the callback
    // started) is completed by the dispatch after the callback returns, instead of through
    // another signal and wake-up of the loop: m_readProgressed marks it. m_dispatchAlive
    // points at the dispatch's flag that the destructor clears, for a callback that destroys
    // its transport.
    bool m_inReadDispatch = false;
    bool m_readProgressed = false;
    bool* m_dispatchAlive = nullptr;
    std::unique_ptr<unsigned char[]> m_readAhead;
    std::size_t m_aheadStart = 0;
    std::size_t m_aheadEnd = 0;
    bool m_readDrained = false;

    void discardReadAhead();
};
