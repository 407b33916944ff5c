// CCEvent: an event on a pipe of its own, optionally watching one descriptor.
// Part of the runtime foundation in vpn/Common/IPC.
#include "IPC/CCEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "IPC/CEventList.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/sysutils.h"

namespace {

// One signal: the character 'x' and a NUL.
constexpr char SIGNAL_BYTES[2] = {'x', '\0'};
// Bounds the EINTR retries in ResetEvent so repeated interruptions cannot keep a reset looping;
// the 101st interruption ends it with EVENT_ERROR_RESET_FAILED.
constexpr int MAX_INTERRUPTED_READS = 100;

}  // namespace

// Passes the function and a null object, so the private constructor receives exactly one callback.
CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, Callback callback, void* context,
                 std::uint64_t parameter, int descriptor, EVENT_HANDLE_TYPE kind, const char* /*name*/)
    : CCEvent(result, list, type, callback, nullptr, context, parameter, descriptor, kind)
{
}

// Passes a null function and the object; processSignaledEvent prefers the object when both are
// set.
CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
                 std::uint64_t parameter, int descriptor, EVENT_HANDLE_TYPE kind, const char* /*name*/)
    : CCEvent(result, list, type, nullptr, callback, context, parameter, descriptor, kind)
{
}

// With a list, a missing callback is already refused by setEventList inside AddEvent; the check
// after basicConstructor covers the case without a list, where the event would have nothing to
// run.
CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, Callback function, IEventCB* object,
                 void* context, std::uint64_t parameter, int descriptor, EVENT_HANDLE_TYPE kind)
    : m_type(type), m_pCallbackObject(object), m_pCallback(function), m_pContext(context), m_parameter(parameter),
      m_descriptor(descriptor), m_descriptorKind(kind)
{
    result = basicConstructor(list);
    if (result != 0)
        VX_LOG_RC('E', "CCEvent::basicConstructor", result);
    else if (!hasCallback())
        result = EVENT_ERROR_BAD_PARAMETER;
}

// No callback and stand-alone by default, so it is waited on with WaitEvent and runCallback false;
// true would return EVENT_ERROR_NO_CALLBACK.
CCEvent::CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE kind, const char* /*name*/)
    : m_descriptor(descriptor), m_descriptorKind(kind)
{
    result = basicConstructor(nullptr);
    if (result != 0) VX_LOG_RC('E', "CCEvent::basicConstructor", result);
}

// Leaving the list before closing the pipe keeps the list from holding a pointer to a destroyed
// event; the pipe is closed whether or not removal succeeded.
CCEvent::~CCEvent()
{
    if (m_pEventList != nullptr) {
        const long rc = m_pEventList->RemoveEvent(this);
        if (rc != 0) VX_LOG_RC('E', "CEventList::RemoveEvent", rc);
    }
    closePipe();
}

long CCEvent::basicConstructor(CEventList* list)
{
    // Types above 2 are unknown and a stand-alone event may not join a list; both are refused
    // before a pipe exists, so nothing needs undoing.
    if (m_type > EVENT_TYPE_PENDING_OPERATION || (m_type == EVENT_TYPE_STAND_ALONE && list != nullptr))
        return EVENT_ERROR_BAD_PARAMETER;
    // The pipe exists before the event joins a list, because WaitOnEvents fails with
    // EVENTLIST_ERROR_BAD_EVENT_PIPE for an event whose read end is negative.
    long rc = createPipe();
    if (rc != 0) {
        VX_LOG_RC('E', "createPipe", rc);
        return rc;
    }
    if (list != nullptr) {
        rc = list->AddEvent(this);
        if (rc != 0) {
            VX_LOG_RC('E', "CEventList::AddEvent", rc);
            return rc;
        }
    }
    return EVENT_SUCCESS;
}

long CCEvent::createPipe()
{
    // Close-on-exec: a launched program must not inherit the loop's wake-up pipes.
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
        VX_LOG_RC('E', "::pipe", errno);
        // Marked closed so the destructor's closePipe does not close descriptor numbers this
        // object never owned.
        m_pipe[0] = m_pipe[1] = -1;
        return EVENT_ERROR_CREATE_FAILED;
    }
    // Both ends are non-blocking. A full pipe means the event is already signalled, so a writer
    // never has to block; the reader drains until the pipe is empty.
    for (int end : m_pipe) {
        const int flags = ::fcntl(end, F_GETFL);
        if (flags == -1) {
            VX_LOG_RC('E', "::fcntl(F_GETFL)", errno);
            // On any fcntl failure both ends are closed and set to -1, so a failed event never
            // holds a half-configured pipe.
            closePipe();
            return EVENT_ERROR_CREATE_FAILED;
        }
        if (::fcntl(end, F_SETFL, flags | O_NONBLOCK) == -1) {
            VX_LOG_RC('E', "::fcntl(F_SETFL)", errno);
            closePipe();
            return EVENT_ERROR_CREATE_FAILED;
        }
    }
    return EVENT_SUCCESS;
}

void CCEvent::closePipe()
{
    for (int& end : m_pipe) {
        // Each end is set to -1 after closing, so a second call closes nothing.
        if (end >= 0) ::close(end);
        end = -1;
    }
}

long CCEvent::SetDescriptor(int descriptor, EVENT_HANDLE_TYPE kind)
{
    // 0 is refused along with negatives because the waits treat a descriptor of 0 as none.
    if (descriptor < 1 || (kind != EVENT_HANDLE_READ && kind != EVENT_HANDLE_WRITE))
        return EVENT_ERROR_BAD_PARAMETER;
    m_descriptor = descriptor;
    m_descriptorKind = kind;
    return EVENT_SUCCESS;
}

long CCEvent::SetEvent(bool logFailure)
{
    ssize_t written;
    do {
        // Two bytes per signal; a partial write still counts, since any byte makes the read end
        // ready.
        written = ::write(m_pipe[1], SIGNAL_BYTES, sizeof SIGNAL_BYTES);
    } while (written == -1 && errno == EINTR);
    if (written > 0) {
        // The release store pairs with the acq_rel exchange in ResetEvent, so a reset that sees
        // true also sees the bytes written.
        m_signalled.store(true, std::memory_order_release);
        return EVENT_SUCCESS;
    }
    const int error = errno;
    // A full pipe already holds a signal that the waiter has not consumed.
    if (written == -1 && (error == EAGAIN || error == EWOULDBLOCK)) {
        m_signalled.store(true, std::memory_order_release);
        return EVENT_SUCCESS;
    }
    if (logFailure) VX_LOG_RC('E', "::write", error);
    // Reached for errors other than a full pipe, such as a pipe that was never created.
    return EVENT_ERROR_SET_FAILED;
}

void CCEvent::Signal() { (void)SetEvent(false); }

long CCEvent::ResetEvent()
{
    // Cleared even when nothing is drained, so a PENDING_OPERATION event drops out of its list's
    // next wait until SetOperationPending is called again.
    m_operationPending = false;
    if (!m_signalled.exchange(false, std::memory_order_acq_rel)) return EVENT_SUCCESS;
    char buffer[16];
    int interruptions = 0;
    for (;;) {
        const ssize_t got = ::read(m_pipe[0], buffer, sizeof buffer);
        // Reads continue until the pipe is empty; any number of queued signals is consumed by one
        // reset.
        if (got > 0) continue;
        // A read of 0 means the write end is closed; error 0 matches neither test below, so the
        // reset fails.
        const int error = got == 0 ? 0 : errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return EVENT_SUCCESS;
        if (error == EINTR && ++interruptions <= MAX_INTERRUPTED_READS) continue;
        VX_LOG_RC('E', "::read", error);
        return EVENT_ERROR_RESET_FAILED;
    }
}

long CCEvent::WaitEvent(unsigned int ms, bool runCallback, bool /*alertable*/)
{
    // A failed pipe creation leaves -1 here, so waiting on a broken event fails at once instead of
    // polling a bad descriptor.
    if (m_pipe[0] < 0) return EVENT_ERROR_NOT_INITIALIZED;
    pollfd fds[2] = {{m_pipe[0], POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    // The descriptor is polled only when above 0 and of a known kind; otherwise only the pipe is
    // watched and count stays 1.
    if (m_descriptor > 0 && (m_descriptorKind == EVENT_HANDLE_READ || m_descriptorKind == EVENT_HANDLE_WRITE)) {
        fds[1] = {m_descriptor, static_cast<short>(m_descriptorKind == EVENT_HANDLE_READ ? POLLIN : POLLOUT), 0};
        count = 2;
    }
    const int ready = mxr_poll(fds, count, ms);
    if (ready == 0) return EVENT_ERROR_WAIT_TIMEOUT;
    // POLLNVAL means a descriptor was not open, which poll reports as ready instead of failing, so
    // it is turned into a failed wait here.
    const bool closedDescriptor = (fds[0].revents | fds[1].revents) & POLLNVAL;
    if (ready < 0 || closedDescriptor) {
        VX_LOG_RC('E', "mxr_select", ready < 0 ? errno : EBADF);
        return EVENT_ERROR_WAIT_FAILED;
    }
    // As with select, an error or hang-up on a descriptor makes it ready in the set it is in.
    constexpr short READY = POLLIN | POLLOUT | POLLERR | POLLHUP;
    // With no ready condition on either entry, the callback is not run and the wait counts as
    // failed.
    if ((fds[0].revents & READY) == 0 && (count < 2 || (fds[1].revents & READY) == 0))
        return EVENT_ERROR_WAIT_FAILED;
    // A wake by the watched descriptor alone still resets the event; ResetEvent then skips the
    // read because m_signalled is false.
    const long rc = processSignaledEvent(runCallback);
    if (rc != 0) VX_LOG_RC('E', "CCEvent::processSignaledEvent", rc);
    return rc;
}

long CCEvent::processSignaledEvent(bool runCallback)
{
    const long rc = ResetEvent();
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::ResetEvent", rc);
        return rc;
    }
    if (!runCallback) return EVENT_SUCCESS;
    // The object form is tried first; a constructed list event holds exactly one of the two.
    if (m_pCallbackObject != nullptr)
        m_pCallbackObject->OnEventSignaled(m_pContext, m_parameter);
    else if (m_pCallback != nullptr)
        m_pCallback(m_pContext, static_cast<int>(m_parameter));
    else
        return EVENT_ERROR_NO_CALLBACK;
    return EVENT_SUCCESS;
}

long CCEvent::setEventList(CEventList* list)
{
    if (list != nullptr) {
        // An event belongs to at most one list; leaving with null is always accepted.
        if (m_pEventList != nullptr) return EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST;
        if (!hasCallback()) return EVENT_ERROR_NO_CALLBACK;
        // Stand-alone events are refused here as well as in basicConstructor.
        if (m_type != EVENT_TYPE_ALWAYS && m_type != EVENT_TYPE_PENDING_OPERATION)
            return EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS;
    }
    m_pEventList = list;
    return EVENT_SUCCESS;
}
