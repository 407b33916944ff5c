// CExecutionContext: one numbered event loop, an event list and a timer list, process-wide.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/CExecutionContext.h"

#include <mutex>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

constexpr unsigned long DEFAULT_EVENT_WAIT_MS = 1000;

}  // namespace

// Never destroyed: static objects of other files acquire and release contexts while the process
// exits, after the destructors of ordinary statics have run.
CManualLock& CExecutionContext::AcquisitionLock()
{
    static auto* lock = new CManualLock;
    return *lock;
}

std::vector<CExecutionContext::INSTANCE_INFO>& CExecutionContext::Instances()
{
    static auto* instances = new std::vector<INSTANCE_INFO>;
    return *instances;
}

CExecutionContext::CExecutionContext(long& result, INSTANCE_ID id) : m_instanceId(id)
{
    result = EXECUTIONCONTEXT_SUCCESS;
}

CExecutionContext::~CExecutionContext() = default;

long CExecutionContext::CreateMultitonInstance(CExecutionContext*& context, INSTANCE_ID id)
{
    context = nullptr;
    std::lock_guard<CManualLock> guard(AcquisitionLock());
    std::vector<INSTANCE_INFO>& instances = Instances();
    if (instances.size() <= id) instances.resize(static_cast<std::size_t>(id) + 1);
    INSTANCE_INFO& slot = instances[id];
    if (slot.context != nullptr || slot.acquisitionCount != 0) {
        VX_LOG_ERROR("Attempting to create a multiton instance class that already exists");
        return EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED;
    }
    long result = 0;
    CExecutionContext* created = new CExecutionContext(result, id);
    if (result != 0) {
        VX_LOG_RC('E', "CExecutionContext", result);
        delete created;
        return result;
    }
    slot = {created, 1};
    context = created;
    return EXECUTIONCONTEXT_SUCCESS;
}

CExecutionContext* CExecutionContext::acquireInstance(INSTANCE_ID id)
{
    std::lock_guard<CManualLock> guard(AcquisitionLock());
    std::vector<INSTANCE_INFO>& instances = Instances();
    if (id >= instances.size() || instances[id].context == nullptr) return nullptr;
    ++instances[id].acquisitionCount;
    return instances[id].context;
}

std::uint32_t CExecutionContext::GetAcquisitionCount(INSTANCE_ID id)
{
    std::lock_guard<CManualLock> guard(AcquisitionLock());
    std::vector<INSTANCE_INFO>& instances = Instances();
    return id < instances.size() ? instances[id].acquisitionCount : 0;
}

void CExecutionContext::releaseInstance()
{
    std::lock_guard<CManualLock> guard(AcquisitionLock());
    std::vector<INSTANCE_INFO>& instances = Instances();
    if (m_instanceId >= instances.size()) {
        VX_LOG_WARNING("Releasing an execution context instance that does not exist in the multiton vector");
        delete this;
        return;
    }
    INSTANCE_INFO& slot = instances[m_instanceId];
    if (slot.context != this) {
        VX_LOG_WARNING("Releasing an execution context instance that does not match the multiton vector");
        delete this;
        return;
    }
    if (slot.acquisitionCount > 1) {
        --slot.acquisitionCount;
        return;
    }
    if (slot.acquisitionCount == 0)
        VX_LOG_ERROR("Releasing an execution context instance with a multiton acquisition count of zero");
    slot = {};
    delete this;
}

long CExecutionContext::WaitOnTimersAndEvents(unsigned long limitMs, bool alertable)
{
    unsigned long waitMs = 0;
    if (limitMs != 0) {
        const long rc = m_timerList.TimeToExpired(waitMs);
        if (rc != 0) {
            VX_LOG_RC_MSG('W', "CTimerList::TimeToExpired", rc, "Defaulting to %d ms event wait",
                          static_cast<int>(DEFAULT_EVENT_WAIT_MS));
            waitMs = DEFAULT_EVENT_WAIT_MS;
        } else if (waitMs != 0xFFFFFFFFUL) {
            // The time to the timer is rounded down; one more millisecond lets the wait end
            // after the expiry, instead of spinning through passes that find nothing due.
            ++waitMs;
        }
        if (limitMs < waitMs) waitMs = limitMs;
    }
    // An event wait counts in 32 bits; longer limits wait the longest it allows.
    const unsigned int eventWaitMs = waitMs > 0xFFFFFFFFUL ? 0xFFFFFFFFU : static_cast<unsigned int>(waitMs);
    long rc = m_eventList.WaitOnEvents(eventWaitMs, alertable);
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        VX_LOG_RC('E', "CEventList::WaitOnEvents", rc);
        return rc;
    }
    rc = m_timerList.CheckExpired();
    if (rc != 0) {
        VX_LOG_RC('E', "CTimerList::CheckExpired", rc);
        return rc;
    }
    return EXECUTIONCONTEXT_SUCCESS;
}
