// Benchmarks of the API core's locking and delivery: CSharedAccessLock's shared lock and unlock
// on 1 and 8 threads beside std::shared_mutex, and 10,000 notices delivered to NoticeCB through
// EventMgr::ProcessEvents beside a plain mutex-and-condition-variable queue.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "Core/CSharedAccessLock.h"
#include "Public/ClientIfcBase.h"
#include "Core/EventMgr.h"
#include "Utility/CThread.h"

namespace {

std::shared_ptr<CSharedAccessLock> sharedLock()
{
    static std::shared_ptr<CSharedAccessLock> lock = [] {
        std::unique_ptr<CSharedAccessLock::CWaitNotify> wait;
        return std::make_shared<CSharedAccessLock>("Bench Access", &CThread::GetCurrentThreadID, wait);
    }();
    return lock;
}

void BM_SharedAccessLockShared(benchmark::State& state)
{
    CSharedAccessLock& lock = *sharedLock();
    for (auto _ : state) {
        if (lock.Lock(CSharedAccessLock::SHARED_FAIL_IF_EXCLUSIVE) == 0) (void)lock.Unlock();
    }
}
BENCHMARK(BM_SharedAccessLockShared)->Threads(1)->Threads(8)->UseRealTime();

void BM_StdSharedMutexShared(benchmark::State& state)
{
    static std::shared_mutex mutex;
    for (auto _ : state) {
        mutex.lock_shared();
        mutex.unlock_shared();
    }
}
BENCHMARK(BM_StdSharedMutexShared)->Threads(1)->Threads(8)->UseRealTime();

constexpr int NOTICES = 10000;

#ifdef VX_TEST_SEAMS
// A facade without a core that only counts notices; built only where the test seams are.
class CountingFacade : public ClientIfcBase
{
public:
    CountingFacade() : ClientIfcBase(NoCore{}) {}
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string& text, MessageType, bool) override { m_bytes += text.size(); }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    void EventAvailable() override {}
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>&) override {}
    std::size_t m_bytes = 0;
};

void BM_EventMgrNotices(benchmark::State& state)
{
    CountingFacade facade;
    EventMgr events(&facade);
    events.setAttached();
    CUserNoticeData notice("Contacting gw.test.", MSGTYPE_INFO, false, false, false, false);
    for (auto _ : state) {
        for (int i = 0; i < NOTICES; ++i) events.addMessage(notice);
        events.ProcessEvents();
    }
    benchmark::DoNotOptimize(facade.m_bytes);
    state.SetItemsProcessed(state.iterations() * NOTICES);
}
BENCHMARK(BM_EventMgrNotices)->Unit(benchmark::kMillisecond);
#endif

// The baseline: the same texts through a queue of strings guarded by a mutex, announced by a
// condition variable, drained by one call.
void BM_MutexCondvarNotices(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable available;
    std::deque<std::string> queue;
    std::size_t bytes = 0;
    const std::string text = "Contacting gw.test.";
    for (auto _ : state) {
        for (int i = 0; i < NOTICES; ++i) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                queue.push_back(text);
            }
            available.notify_one();
        }
        std::unique_lock<std::mutex> guard(mutex);
        while (!queue.empty()) {
            std::string next = std::move(queue.front());
            queue.pop_front();
            bytes += next.size();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * NOTICES);
}
BENCHMARK(BM_MutexCondvarNotices)->Unit(benchmark::kMillisecond);

}  // namespace
