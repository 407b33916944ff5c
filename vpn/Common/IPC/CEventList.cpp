// CEventList: the events of one event loop, waited on together and handled in list order.
// Part of the runtime foundation in vpn/Common/IPC.
#include "IPC/CEventList.h"

#include <algorithm>
#include <cerrno>

#include "IPC/CCEvent.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/sysutils.h"

CEventList::~CEventList()
{
    if (m_events.empty()) return;
    VX_LOG_ERROR("Deletion of event list containing '%zu' events", m_events.size());
    for (CCEvent* event : m_events)
        if (event != nullptr) (void)event->setEventList(nullptr);
}

long CEventList::AddEvent(CCEvent* event)
{
    if (m_events.size() >= MAX_EVENTS) return EVENTLIST_ERROR_LIMIT_EXCEEDED;
    if (event == nullptr) return EVENTLIST_ERROR_BAD_PARAMETER;
    const long rc = event->setEventList(this);
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::setEventList", rc);
        return rc;
    }
    event->m_joinSerial = m_waitSerial;
    if (event->GetEventType() == CCEvent::EVENT_TYPE_ALWAYS) {
        // The type-2 event at the first type-2 position moves to the end.
        if (m_listEventCount < m_events.size()) {
            m_events.push_back(m_events[m_listEventCount]);
            m_events[m_listEventCount] = event;
        } else {
            m_events.push_back(event);
        }
        ++m_listEventCount;
    } else {
        m_events.push_back(event);
    }
    return EVENTLIST_SUCCESS;
}

long CEventList::RemoveEvent(CCEvent* event)
{
    if (event == nullptr) return EVENTLIST_ERROR_BAD_PARAMETER;
    auto it = std::find(m_events.begin(), m_events.end(), event);
    if (it == m_events.end()) return EVENTLIST_ERROR_EVENT_NOT_FOUND;
    const bool amongListEvents = static_cast<std::size_t>(it - m_events.begin()) < m_listEventCount;
    m_events.erase(it);
    (void)event->setEventList(nullptr);
    if (amongListEvents) --m_listEventCount;
    return EVENTLIST_SUCCESS;
}

bool CEventList::isReady(int descriptor, std::uint8_t set) const
{
    return descriptor >= 0 && static_cast<std::size_t>(descriptor) < m_readySets.size() &&
           (m_readySets[descriptor] & set) != 0;
}

void CEventList::takeOut(int descriptor)
{
    if (descriptor >= 0 && static_cast<std::size_t>(descriptor) < m_readySets.size())
        m_readySets[descriptor] = 0;
}

long CEventList::WaitOnEvents(unsigned int limitMs, bool /*alertable*/)
{
    if (m_events.empty()) {
        if (limitMs == 0xFFFFFFFFU) {
            VX_LOG_ERROR("Cannot do an infinite wait with no events on which to wait");
            return EVENTLIST_ERROR_BAD_PARAMETER;
        }
        milliseconds_sleep(limitMs, false);
        return EVENTLIST_SUCCESS;
    }

    ++m_waitSerial;
    // poll rather than select: a loop of 1024 events holds more descriptors than an fd_set.
    m_pollSet.clear();
    int highest = -1;
    for (const CCEvent* event : m_events) {
        if (event == nullptr) return EVENTLIST_ERROR_NULL_POINTER;
        if (event->GetEventType() != CCEvent::EVENT_TYPE_ALWAYS && !event->IsOperationPending()) continue;
        const int pipe = event->GetReadDescriptor();
        if (pipe < 0) return EVENTLIST_ERROR_BAD_EVENT_PIPE;
        m_pollSet.push_back({pipe, POLLIN, 0});
        highest = std::max(highest, pipe);
        const int descriptor = event->GetDescriptor();
        if (descriptor > 0) {
            switch (event->GetDescriptorKind()) {
            case CCEvent::EVENT_HANDLE_READ: m_pollSet.push_back({descriptor, POLLIN, 0}); break;
            case CCEvent::EVENT_HANDLE_WRITE: m_pollSet.push_back({descriptor, POLLOUT, 0}); break;
            default: return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
            }
            highest = std::max(highest, descriptor);
        }
    }

    const int ready = mxr_poll(m_pollSet.data(), m_pollSet.size(), limitMs);
    if (ready == 0) return EVENT_ERROR_WAIT_TIMEOUT;
    if (ready < 0) return EVENT_ERROR_WAIT_FAILED;

    // The ready descriptors, as select would leave them in its sets; an error or hang-up makes
    // a descriptor ready in the set it was asked for.
    m_readySets.assign(static_cast<std::size_t>(highest) + 1, 0);
    for (const pollfd& entry : m_pollSet) {
        if (entry.revents & POLLNVAL) {
            VX_LOG_RC('E', "mxr_select", EBADF);
            return EVENT_ERROR_WAIT_FAILED;
        }
        if (entry.revents == 0) continue;
        const bool failed = (entry.revents & (POLLERR | POLLHUP)) != 0;
        if ((entry.events & POLLIN) && (failed || (entry.revents & POLLIN))) m_readySets[entry.fd] |= READABLE;
        if ((entry.events & POLLOUT) && (failed || (entry.revents & POLLOUT))) m_readySets[entry.fd] |= WRITABLE;
    }

    // Callbacks may add and remove events, so the length is read afresh at every step.
    for (std::size_t position = 0; position < m_events.size(); ++position) {
        CCEvent* event = m_events[position];
        // A descriptor closed by a callback may have been reused by an event made after the wait.
        if (event == nullptr || event->m_joinSerial == m_waitSerial) continue;
        const int pipe = event->GetReadDescriptor();
        const int descriptor = event->GetDescriptor();
        bool isEventReady = isReady(pipe, READABLE);
        if (!isEventReady && descriptor > 0) {
            const CCEvent::EVENT_HANDLE_TYPE kind = event->GetDescriptorKind();
            isEventReady = (kind == CCEvent::EVENT_HANDLE_READ && isReady(descriptor, READABLE)) ||
                           (kind == CCEvent::EVENT_HANDLE_WRITE && isReady(descriptor, WRITABLE));
        }
        if (!isEventReady) continue;
        // No later event answers to these descriptors in this pass.
        takeOut(pipe);
        if (descriptor > 0) takeOut(descriptor);
        const long rc = event->processSignaledEvent(true);
        if (rc != 0) {
            VX_LOG_RC('E', "CCEvent::processSignaledEvent", rc);
            return rc;
        }
    }
    return EVENTLIST_SUCCESS;
}
