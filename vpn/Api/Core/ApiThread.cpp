// ApiThread: starting, joining and recognising the API's own threads.
// Part of the client API in vpn/Api/Core.
#include "Core/ApiThread.h"

#include <mutex>

#include "Logging/CAppLog.h"

// Both live to the end of the process and are never destroyed: a thread object destroyed while
// the process exits must still find them.
CManualLock& ApiThread::ThreadIdSetLock()
{
    static auto* lock = new CManualLock(500);
    return *lock;
}

std::set<pthread_t>& ApiThread::ThreadIdSet()
{
    static auto* ids = new std::set<pthread_t>;
    return *ids;
}

ApiThread::ApiThread(ApiRunnable* runnable) : m_runnable(runnable) {}

ApiThread::~ApiThread()
{
    if (!m_started.load()) return;
    std::lock_guard<CManualLock> guard(ThreadIdSetLock());
    ThreadIdSet().erase(m_threadId);
}

pthread_t ApiThread::threadId() const
{
    std::lock_guard<CManualLock> guard(ThreadIdSetLock());
    return m_threadId;
}

bool ApiThread::StartThread()
{
    if (m_started.load() || m_runnable == nullptr) {
        VX_LOG_ERROR("The thread was already started or has nothing to run");
        return false;
    }
    pthread_t id{};
    const int error = ::pthread_create(&id, nullptr, &ApiThread::threadProcedure, this);
    if (error != 0) {
        VX_LOG_RC('E', "::pthread_create", error);
        return false;
    }
    std::lock_guard<CManualLock> guard(ThreadIdSetLock());
    m_threadId = id;
    ThreadIdSet().insert(id);
    m_started.store(true);
    return true;
}

void ApiThread::JoinThread()
{
    if (!m_started.load() || m_joined.load() || ::pthread_equal(threadId(), ::pthread_self()) != 0) {
        VX_LOG_WARNING("Join called on invalid thread id or thread handle.");
        return;
    }
    if (!m_joined.exchange(true)) (void)::pthread_join(threadId(), nullptr);
}

bool ApiThread::IsApiThread()
{
    std::lock_guard<CManualLock> guard(ThreadIdSetLock());
    return ThreadIdSet().count(::pthread_self()) != 0;
}

void* ApiThread::threadProcedure(void* argument)
{
    static_cast<ApiThread*>(argument)->threadProcedure();
    return nullptr;
}

void ApiThread::threadProcedure()
{
    m_running.store(true);
    m_runnable->run();
    m_running.store(false);
}
