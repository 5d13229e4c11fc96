// Job workers with their ring queues, and the manager that spreads jobs over them.
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"
#include "host/Host_Time.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

JobManager* g_pJobManager = nullptr;

namespace {
std::atomic<int64_t> s_nextJobId{0};
}

JobWorker::JobWorker(int32_t workerIndex)
    : thread(new Thread()), index(workerIndex), queueMutex(new Mutex("JobWorker")) {
    ring = static_cast<Job**>(MM_AllocZero(8 * sizeof(Job*)));
    capacity = ring ? 8 : 0;
}

JobWorker::~JobWorker() {
    // A thread still running would sleep through the Thread's own stop request: wake it first.
    RequestStop();
    delete thread;
    while (Job* job = Take()) MM_Free(job);
    MM_Free(ring);
    delete queueMutex;
}

int64_t JobWorker::Push(JobFunction function, void* data, void* context) {
    if (!function) return -1;
    Job* job = static_cast<Job*>(MM_Alloc(sizeof(Job)));
    if (!job) return -1;
    job->id = s_nextJobId.fetch_add(1);
    job->function = function;
    job->data = data;
    job->context = context;

    MutexLock hold(queueMutex);
    if (count.load() >= capacity - 1) {
        int32_t oldCapacity = capacity;
        int32_t grownCapacity = oldCapacity ? oldCapacity * 2 : 2;
        Job** grown = static_cast<Job**>(MM_ReAlloc(ring, size_t(grownCapacity) * sizeof(Job*)));
        if (!grown) {
            MM_Free(job);
            return -1;
        }
        ring = grown;
        capacity = grownCapacity;
        // A wrapped ring moves its front part behind the old end so the queue stays in order.
        if (writeIndex < readIndex) {
            memcpy(ring + oldCapacity, ring, size_t(writeIndex) * sizeof(Job*));
            writeIndex += oldCapacity;
        }
    }
    ring[writeIndex] = job;
    writeIndex = (writeIndex + 1) % capacity;
    count.fetch_add(1);
    int64_t id = job->id;
    Wake(false);
    return id;
}

void JobWorker::Wake(bool everyone) {
    // Taking the lock orders this signal after a waiter's check or before it: never in between.
    { std::lock_guard<std::mutex> hold(wakeLock); }
    if (everyone)
        wake.notify_all();
    else
        wake.notify_one();
}

void JobWorker::RequestStop() {
    if (thread) thread->RequestStop();
    Wake(true);
}

Job* JobWorker::Take() {
    if (count.load() == 0) return nullptr;
    MutexLock hold(queueMutex);
    Job* job = ring[readIndex];
    readIndex = (readIndex + 1) % capacity;
    count.fetch_sub(1);
    return job;
}

void JobWorker::Run(Thread* thread) {
    JobWorker* worker = static_cast<JobWorker*>(thread->arg);
    while (!thread->StopRequested()) {
        Job* job = worker->Take();
        if (!job) {
            std::unique_lock<std::mutex> hold(worker->wakeLock);
            worker->wake.wait(hold, [&] { return worker->QueuedJobs() > 0 || thread->StopRequested(); });
            continue;
        }
        try {
            job->function(job->context);
        } catch (...) {
            // Nothing on a worker can catch a script error; keep the worker alive for later jobs.
            ConsoleChannel.Printf("Error: job %lld ended with an uncaught exception\n", static_cast<long long>(job->id));
        }
        MM_Free(job);
    }
}

int32_t JobManager::WorkerCountFor(int hardwareThreads) { return hardwareThreads >= 4 ? hardwareThreads - 2 : 1; }

JobManager::~JobManager() { Shutdown(); }

void JobManager::Init() { Init(WorkerCountFor(Host_GetHardwareThreadCount())); }

void JobManager::Init(int32_t workers_) {
    Shutdown();
    if (workers_ <= 0) return;
    workers = static_cast<JobWorker**>(MM_AllocZero(size_t(workers_) * sizeof(JobWorker*)));
    if (!workers) return;
    workerCount = workers_;
    for (int32_t i = 0; i < workerCount; ++i) workers[i] = new JobWorker(i);
}

void JobManager::StartThreads() {
    for (int32_t i = 0; i < workerCount; ++i)
        if (workers[i] && workers[i]->thread) workers[i]->thread->Start(JobWorker::Run, workers[i], "Job Worker Thread", 1);
}

int64_t JobManager::AddJob(JobFunction function, void* data, void* context) {
    if (workerCount <= 0 || !function) return -1;
    int32_t probes = std::min<int32_t>(workerCount, 8);
    JobWorker* best = nullptr;
    int32_t bestQueued = 0;
    for (int32_t i = 0; i < probes; ++i) {
        JobWorker* worker = workers[workerCount <= 8 ? i : rand() % workerCount];
        int32_t queued = worker->QueuedJobs();
        if (queued == 0) return worker->Push(function, data, context);
        if (!best || queued < bestQueued) {
            best = worker;
            bestQueued = queued;
        }
    }
    return best->Push(function, data, context);
}

int64_t JobManager::RunIdleJobs(int64_t budgetMicroseconds) {
    int64_t start = Timing_GetMicroseconds();
    int64_t spent = Timing_GetMicroseconds() - start;
    return std::max<int64_t>(budgetMicroseconds - spent, 0);
}

void JobManager::Shutdown() {
    // Every worker is told first, so the idle ones wake and end together rather than one per join.
    for (int32_t i = 0; i < workerCount; ++i)
        if (workers[i]) workers[i]->RequestStop();
    for (int32_t i = 0; i < workerCount; ++i)
        if (workers[i]) workers[i]->thread->Join();
    for (int32_t i = 0; i < workerCount; ++i) delete workers[i];
    MM_Free(workers);
    workers = nullptr;
    workerCount = 0;
}
