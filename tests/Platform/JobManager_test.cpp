// Threads and job workers: start and join, worker counts, probing, ring growth and jobs running on
// the workers in order.
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "host/Host_Time.h"
#include "kit/Wait.h"
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace JobManager_test {

namespace {

bool WaitFor(const std::atomic<int>& value, int target) {
    return kit::WaitFor([&] { return value.load() >= target; }, 30);
}

TEST(Thread, RunsItsEntryAndStopsOnRequest) {
    Thread thread;
    static std::atomic<int> loops;
    loops = 0;
    ASSERT_TRUE(thread.Start([](Thread* self) {
        while (!self->StopRequested()) {
            ++loops;
            Thread::SleepMs(1);
        }
    }, nullptr, "Test Thread", 0));
    EXPECT_EQ(thread.error, 0);
    ASSERT_TRUE(WaitFor(loops, 3));
    EXPECT_EQ(thread.running.load(), 1);
    thread.RequestStop();
    thread.Join();
    EXPECT_EQ(thread.running.load(), 0);
}

TEST(JobManager, WorkerCountFollowsHardwareThreads) {
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {16, 14}};
    for (auto [hardware, workers] : cases) EXPECT_EQ(JobManager::WorkerCountFor(hardware), workers) << hardware;
}

// A process held to some cores (taskset, a container's share) counts those alone: on two of eight
// cores it starts one worker, as on a two-core device, not six polling workers on two cores.
TEST(JobManager, HardwareThreadsAreTheCoresTheProcessMayUse) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(Host_GetHardwareThreadCount(), CPU_COUNT(&mine));
    // A thread held to one core of those sees one.
    int counted = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) == 0) counted = Host_GetHardwareThreadCount();
    }).join();
    EXPECT_EQ(counted, 1);
}

void Nothing(void*) {}

TEST(JobManager, JobGoesToTheFirstIdleWorkerElseTheLeastBusy) {
    JobManager manager;  // threads not started: queued jobs stay queued
    manager.Init(3);
    EXPECT_EQ(manager.AddJob(nullptr, nullptr, nullptr), -1);
    manager.workers[0]->Push(Nothing, nullptr, nullptr);
    manager.AddJob(Nothing, nullptr, nullptr);
    EXPECT_EQ(manager.workers[1]->QueuedJobs(), 1);
    manager.AddJob(Nothing, nullptr, nullptr);
    EXPECT_EQ(manager.workers[2]->QueuedJobs(), 1);
    manager.workers[0]->Push(Nothing, nullptr, nullptr);  // queued: 2, 1, 1
    manager.AddJob(Nothing, nullptr, nullptr);
    EXPECT_EQ(manager.workers[1]->QueuedJobs(), 2) << "ties go to the earlier probe";

    JobManager none;
    EXPECT_EQ(none.AddJob(Nothing, nullptr, nullptr), -1);
}

TEST(JobWorker, RingGrowsKeepingQueueOrderWhenWrapped) {
    JobWorker worker(0);
    std::vector<int64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(worker.Push(Nothing, nullptr, nullptr));
    for (int i = 0; i < 4; ++i) {
        Job* job = worker.Take();
        EXPECT_EQ(job->id, ids[size_t(i)]);
        MM_Free(job);
    }
    ids.erase(ids.begin(), ids.begin() + 4);
    for (int i = 0; i < 6; ++i) ids.push_back(worker.Push(Nothing, nullptr, nullptr));
    EXPECT_EQ(worker.capacity, 8);
    EXPECT_LT(worker.writeIndex, worker.readIndex) << "the ring has wrapped";
    ids.push_back(worker.Push(Nothing, nullptr, nullptr));  // 7 queued: grows
    EXPECT_EQ(worker.capacity, 16);
    for (int64_t id : ids) {
        Job* job = worker.Take();
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->id, id);
        MM_Free(job);
    }
    EXPECT_EQ(worker.Take(), nullptr);
}

struct Record {
    std::mutex lock;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
};
struct Step {
    Record* record;
    int number;
};

void RecordStep(void* context) {
    Step* step = static_cast<Step*>(context);
    {
        std::lock_guard<std::mutex> hold(step->record->lock);
        step->record->order.push_back(step->number);
        step->record->threads.insert(std::this_thread::get_id());
    }
    ++step->record->done;
}

TEST(JobManager, WorkersRunTheJobs) {
    Record record;
    std::vector<Step> steps;
    for (int i = 0; i < 200; ++i) steps.push_back({&record, i});
    JobManager manager;
    manager.Init(3);
    manager.StartThreads();
    std::set<int64_t> ids;
    for (Step& step : steps) ids.insert(manager.AddJob(RecordStep, nullptr, &step));
    EXPECT_EQ(ids.size(), steps.size()) << "every job has its own id";
    ASSERT_TRUE(WaitFor(record.done, 200));
    manager.Shutdown();
    EXPECT_EQ(record.order.size(), 200u);
    EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u) << "no job ran on the caller's thread";
    EXPECT_GE(manager.RunIdleJobs(0), 0);
}

TEST(JobManager, OneWorkerRunsItsJobsInQueueOrder) {
    Record record;
    std::vector<Step> steps;
    for (int i = 0; i < 50; ++i) steps.push_back({&record, i});
    JobManager manager;
    manager.Init(1);
    for (Step& step : steps) manager.AddJob(RecordStep, nullptr, &step);
    manager.StartThreads();
    ASSERT_TRUE(WaitFor(record.done, 50));
    manager.Shutdown();
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(record.order, expected);
    EXPECT_EQ(record.threads.size(), 1u);
}

// The voluntary context switches of one of this process's threads: each time it went to sleep.
long SleepsOf(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

void RecordThreadId(void* context) {
    auto* seen = static_cast<std::pair<std::atomic<long>, std::atomic<int>>*>(context);
    seen->first = long(syscall(SYS_gettid));
    ++seen->second;
}

// Jobs may come from several threads at once, each waking an idle worker: every one of them runs.
// Idle workers sleep until woken (none goes to sleep again and again while nothing is queued), and a
// shutdown wakes them all so it returns; after it no job is taken.
TEST(JobManager, JobsFromSeveralThreadsRunAndIdleWorkersSleepUntilWoken) {
    constexpr int kThreads = 6, kJobsEach = 40, kWorkers = 3;
    Record record;
    std::vector<Step> steps;
    for (int i = 0; i < kThreads * kJobsEach; ++i) steps.push_back({&record, i});
    JobManager manager;
    manager.Init(kWorkers);
    manager.StartThreads();
    std::atomic<int> ready{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int j = 0; j < kJobsEach; ++j) {
                if (manager.AddJob(RecordStep, nullptr, &steps[size_t(t * kJobsEach + j)]) < 0) ++refused;
                if (j % 8 == 0) std::this_thread::yield();  // let workers drain and wait between jobs
            }
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(WaitFor(record.done, kThreads * kJobsEach));
    EXPECT_EQ(record.order.size(), size_t(kThreads * kJobsEach));
    EXPECT_LE(record.threads.size(), size_t(kWorkers));

    // Each worker names its thread, then idles; while the main thread sleeps 40 times, an idle worker
    // may wake once at most (a spurious wake), where one polling every 250 microseconds would sleep
    // and wake again at least 40 times.
    std::pair<std::atomic<long>, std::atomic<int>> seen[kWorkers];
    for (int i = 0; i < kWorkers; ++i) {
        seen[i].first = 0;
        seen[i].second = 0;
        manager.workers[i]->Push(RecordThreadId, nullptr, &seen[i]);
    }
    for (int i = 0; i < kWorkers; ++i) ASSERT_TRUE(WaitFor(seen[i].second, 1)) << i;
    auto idle = [&](int i) { return manager.workers[i]->QueuedJobs() == 0; };
    for (int i = 0; i < kWorkers; ++i) ASSERT_TRUE(kit::WaitFor([&] { return idle(i); }, 30));
    long before[kWorkers];
    for (int i = 0; i < kWorkers; ++i) before[i] = SleepsOf(seen[i].first.load());
    for (int i = 0; i < 40; ++i) Thread::SleepMs(1);
    for (int i = 0; i < kWorkers; ++i) {
        ASSERT_GE(before[i], 0) << i;
        EXPECT_LE(SleepsOf(seen[i].first.load()) - before[i], 2) << "worker " << i << " keeps waking while idle";
    }

    // The shutdown wakes the sleeping workers; run on another thread so a worker that never wakes
    // fails the test instead of hanging it.
    std::atomic<int> shutDown{0};
    std::thread stopper([&] {
        manager.Shutdown();
        ++shutDown;
    });
    bool ended = WaitFor(shutDown, 1);
    if (!ended) stopper.detach();  // a hung worker: leave it, the assertion below fails the test
    ASSERT_TRUE(ended) << "the shutdown did not wake the idle workers";
    stopper.join();
    EXPECT_EQ(manager.AddJob(RecordStep, nullptr, &steps[0]), -1) << "no worker after the shutdown";
}

// A worker destroyed while its thread still waits (no manager in between) wakes it to end it.
TEST(JobWorker, DestroyingAWorkerEndsItsWaitingThread) {
    Record record;
    Step step{&record, 1};
    auto* worker = new JobWorker(0);
    ASSERT_TRUE(worker->thread->Start(JobWorker::Run, worker, "Job Worker Thread", 1));
    worker->Push(RecordStep, nullptr, &step);
    ASSERT_TRUE(WaitFor(record.done, 1));
    std::atomic<int> destroyed{0};
    std::thread destroyer([&] {
        delete worker;
        ++destroyed;
    });
    bool ended = WaitFor(destroyed, 1);
    if (!ended) destroyer.detach();
    ASSERT_TRUE(ended) << "the waiting thread was not woken";
    destroyer.join();
}

}  // namespace

}  // namespace JobManager_test
