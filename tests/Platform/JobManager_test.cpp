// Threads and job workers: start and join, worker counts, probing, ring growth and jobs running on
// the workers in order.
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "host/Host_Time.h"
#include "kit/Wait.h"
#include <sched.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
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

// The run-time's manager starts its workers with the first job: until then no worker thread runs
// (each would poll while idle), a refused job starts none, and the first job still runs on a worker.
TEST(JobManager, WorkersStartWithTheFirstJobWhenAskedTo) {
    auto started = [](const JobManager& m) {
        int n = 0;
        for (int32_t i = 0; i < m.workerCount; ++i) n += m.workers[i]->thread->handle != pthread_t{} ? 1 : 0;
        return n;
    };
    Record record;
    Step step{&record, 7};
    JobManager manager;
    manager.Init(2);
    manager.StartThreadsOnFirstJob();
    EXPECT_EQ(started(manager), 0);
    EXPECT_EQ(manager.AddJob(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(started(manager), 0) << "a refused job starts no worker";
    EXPECT_GE(manager.AddJob(RecordStep, nullptr, &step), 0);
    EXPECT_EQ(started(manager), 2);
    ASSERT_TRUE(WaitFor(record.done, 1));
    manager.Shutdown();
    EXPECT_EQ(record.order, std::vector<int>{7});
    EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);

    JobManager unused;  // never given a job: shuts down without a thread to join
    unused.Init(2);
    unused.StartThreadsOnFirstJob();
    unused.Shutdown();
    EXPECT_EQ(unused.AddJob(RecordStep, nullptr, &step), -1);
}

// The first jobs may come from several threads at once: the workers start once (a second start of a
// running worker would lose its thread), every job queued meanwhile runs, a later explicit start is
// harmless, and after the shutdown no job is taken.
TEST(JobManager, FirstJobsFromSeveralThreadsStartTheWorkersOnce) {
    constexpr int kThreads = 6, kJobsEach = 40;
    Record record;
    std::vector<Step> steps;
    for (int i = 0; i < kThreads * kJobsEach; ++i) steps.push_back({&record, i});
    JobManager manager;
    manager.Init(3);
    manager.StartThreadsOnFirstJob();
    std::atomic<int> ready{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int j = 0; j < kJobsEach; ++j)
                if (manager.AddJob(RecordStep, nullptr, &steps[size_t(t * kJobsEach + j)]) < 0) ++refused;
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(WaitFor(record.done, kThreads * kJobsEach));
    for (int32_t i = 0; i < manager.workerCount; ++i) EXPECT_EQ(manager.workers[i]->thread->running.load(), 1) << i;
    manager.StartThreads();  // already running: no second thread per worker
    manager.Shutdown();
    EXPECT_EQ(record.order.size(), size_t(kThreads * kJobsEach));
    EXPECT_LE(record.threads.size(), 3u);
    EXPECT_EQ(manager.AddJob(RecordStep, nullptr, &steps[0]), -1) << "no worker after the shutdown";
}

}  // namespace

}  // namespace JobManager_test
