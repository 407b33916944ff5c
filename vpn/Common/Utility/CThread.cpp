// CThread: one POSIX thread running an IRunnable, joined or fire-and-forget.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/CThread.h"

#include <cxxabi.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <exception>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

// The messages carry a system thread id; this system always logs 0 there.
constexpr int SYSTEM_ID = 0;

// How long the destruction of a running thread's object waits before it says so in the log.
std::atomic<long> g_longWaitMs{2000};

}  // namespace

CThread::CThread(std::uint32_t stackSize) : m_pRunnable(this), m_stackSize(stackSize) {}

CThread::CThread(IRunnable& runnable, std::uint32_t stackSize) : m_pRunnable(&runnable), m_stackSize(stackSize) {}

CThread::CThread(long& result, IRunnable* runnable, std::uint32_t stackSize)
    : m_pRunnable(runnable), m_stackSize(stackSize)
{
    result = THREAD_SUCCESS;
    if (runnable == nullptr) {
        VX_LOG_ERROR("IRunnable is NULL");
        result = THREAD_ERROR_BAD_PARAMETER;
    }
}

CThread::CThread(CThread& other)
    : IRunnable(other), m_pRunnable(other.m_pRunnable == &other ? this : other.m_pRunnable),
      m_stackSize(other.m_stackSize)
{
}

CThread::~CThread() { staticKill(); }

void CThread::Destroy() { VX_LOG_ERROR("IRunnable::Destroy not Implemented"); }

void CThread::staticKill()
{
    if (!m_created) return;
    const pthread_t thread = m_thread;
    // A fire-and-forget clone is destroyed by its own thread, which then ends by itself; so is
    // any object whose own thread destroys it (joining itself would never return).
    if (m_fireAndForget || ::pthread_equal(thread, ::pthread_self()) != 0) {
        ::pthread_detach(thread);
        m_created = false;
        m_thread = 0;
        return;
    }
    // A thread still running may use this object (an object running itself does all the time)
    // or what its owner is taking down: it is waited for, never left running on freed memory.
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    const long waitMs = g_longWaitMs.load();
    deadline.tv_sec += waitMs / 1000;
    deadline.tv_nsec += (waitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    int error = ::pthread_timedjoin_np(thread, nullptr, &deadline);
    if (error == ETIMEDOUT) {
        VX_LOG_WARNING("Waiting for a thread that still runs while its object is destroyed, Reference: '%p'",
                       static_cast<void*>(this));
        error = ::pthread_join(thread, nullptr);
    }
    if (error != 0) VX_LOG_RC('E', "pthread_join", error);
    m_created = false;
    m_thread = 0;
}

long CThread::Start() { return createThread(this); }

long CThread::FireAndForget()
{
    if (m_created) return THREAD_ERROR_INVALID_STATE;
    IRunnable* clone = Clone();
    if (clone == nullptr) return THREAD_ERROR_NOT_IMPLEMENTED;
    CThread* thread = dynamic_cast<CThread*>(clone);
    if (thread == nullptr) {
        VX_LOG_ERROR("IRunnable::Clone did not return a thread object");
        clone->Destroy();
        return THREAD_ERROR_NOT_IMPLEMENTED;
    }
    thread->m_fireAndForget = true;
    return createThread(thread);
}

long CThread::createThread(CThread* target)
{
    if (target->m_created) return THREAD_ERROR_INVALID_STATE;
    target->m_created = true;
    const bool fireAndForget = target->m_fireAndForget;

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    if (target->m_stackSize != 0 && ::pthread_attr_setstacksize(&attributes, target->m_stackSize) != 0) {
        ::pthread_attr_destroy(&attributes);
        target->m_created = false;
        VX_LOG_ERROR("Invalid stack size");
        if (fireAndForget) target->Destroy();
        return THREAD_ERROR_INVALID_STACK_SIZE;
    }
    // The new thread gets what it needs in a block of its own: it must not read the object,
    // which an owner may destroy right after Start. A fire-and-forget clone may even finish and
    // dispose of itself before pthread_create returns, so its id goes to a local; the clone
    // records its own id.
    StartBlock* block = new StartBlock{target, target->m_pRunnable, fireAndForget};
    pthread_t created = 0;
    const int error = ::pthread_create(fireAndForget ? &created : &target->m_thread, &attributes,
                                       &CThread::entryPoint, block);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete block;
        target->m_created = false;
        target->m_thread = 0;
        VX_LOG_RC('E', "pthread_create", error);
        if (fireAndForget) target->Destroy();
        return THREAD_ERROR_CREATE_FAILED;
    }
    VX_LOG_INFO("A thread has been successfully created, Reference: '%p', System ID: '%d', Fire and Forget: '%s'",
                static_cast<void*>(target), SYSTEM_ID, fireAndForget ? "YES" : "NO");
    return THREAD_SUCCESS;
}

void* CThread::entryPoint(void* argument)
{
    const StartBlock block = *static_cast<StartBlock*>(argument);
    delete static_cast<StartBlock*>(argument);
    if (block.fireAndForget) block.self->m_thread = ::pthread_self();
    const long result = invokeRun(block.runnable);
    // Only a fire-and-forget clone, which owns itself, is touched after Run.
    if (block.fireAndForget) block.self->Destroy();
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(result)));
}

long CThread::invokeRun(IRunnable* runnable)
{
    long result = THREAD_ERROR_UNEXPECTED;
    try {
        result = runnable->Run();
    } catch (abi::__forced_unwind&) {
        throw;  // thread exit in progress (TerminateSelf); it must go on unwinding
    } catch (const std::exception& e) {
        VX_LOG_ERROR("IRunnable::Run threw: %s", e.what());
    } catch (...) {
        VX_LOG_ERROR("IRunnable::Run threw an unknown exception");
    }
    if (result != 0) VX_LOG_RC('E', "IRunnable::Run", result);
    return result;
}

long CThread::WaitForCompletion(unsigned int& exitCode, unsigned int limitMs)
{
    if (!m_created) return THREAD_ERROR_INVALID_STATE;
    if (IsCurrentThread()) {
        VX_LOG_ERROR("Thread attempting to wait for completion of itself, Reference: '%p', System ID: '%d'",
                     static_cast<void*>(this), SYSTEM_ID);
        return THREAD_ERROR_INVALID_CALLER;
    }
    if (limitMs != 0xFFFFFFFFU) return THREAD_ERROR_BAD_PARAMETER;
    void* value = nullptr;
    const int error = ::pthread_join(m_thread, &value);
    if (error != 0) {
        VX_LOG_RC('E', "pthread_join", error);
        return THREAD_ERROR_POSIX_JOIN_FAILED;
    }
    exitCode = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(value));
    m_created = false;
    m_thread = 0;
    VX_LOG_INFO("Thread has successfully completed execution, Reference: '%p', System ID: '%d'",
                static_cast<void*>(this), SYSTEM_ID);
    return THREAD_SUCCESS;
}

bool CThread::IsCurrentThread() const
{
    const pthread_t thread = m_thread;
    return thread != 0 && ::pthread_equal(thread, ::pthread_self()) != 0;
}

long CThread::TerminateSelf(std::uint32_t exitCode)
{
    if (!IsCurrentThread()) return THREAD_ERROR_INVALID_CALLER;
    ::pthread_exit(reinterpret_cast<void*>(static_cast<std::uintptr_t>(exitCode)));
}

pthread_t CThread::GetCurrentThreadID() { return ::pthread_self(); }

void CThread::CacheCurrentThreadID() { m_thread = ::pthread_self(); }

#ifdef VX_TEST_SEAMS
void CThread::SetLongWaitForTest(unsigned int waitMs)
{
    g_longWaitMs.store(static_cast<long>(waitMs));
}
#endif
