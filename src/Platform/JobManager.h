// Background job workers (image decoding and the like): one queue per worker, jobs of a worker run
// one at a time in queue order; an idle worker sleeps until a job is queued for it or it is told to stop.
#pragma once
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A job function receives the job's context.
using JobFunction = void (*)(void* context);

struct Job {
    int64_t id;
    JobFunction function;
    void* data;  // kept with the job, not passed
    void* context;
};

class JobWorker {
public:
    explicit JobWorker(int32_t workerIndex);
    // Frees the jobs still queued; the thread must have ended (JobManager stops it first).
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Queues a job, wakes the worker, and returns the job's id; -1 for a null function or when the job
    // cannot be allocated.
    int64_t Push(JobFunction function, void* data, void* context);
    // Takes the oldest job off the queue (null when empty); the caller runs and frees it.
    Job* Take();
    int32_t QueuedJobs() const { return count.load(); }
    // Asks the thread to stop and wakes it; the jobs still queued stay queued.
    void RequestStop();
    // The worker thread's entry: runs queued jobs, waiting while none is queued, until asked to stop.
    static void Run(Thread* thread);

    Thread* thread;
    Job** ring = nullptr;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    std::atomic<int32_t> count{0};
    int32_t capacity = 0;
    int32_t index;
    Mutex* queueMutex;

private:
    // Signalled after a job is queued and on a stop request; the waiter checks both under `wakeLock`,
    // so a signal sent between its check and its wait is not lost.
    void Wake(bool everyone);
    std::mutex wakeLock;
    std::condition_variable wake;
};

class JobManager {
public:
    JobManager() = default;
    // Stops and joins the workers (the run-time's own manager lives for the whole process).
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Builds the workers: hardware threads - 2 when there are at least 4, else 1.
    void Init();
    void Init(int32_t workers);
    void StartThreads();
    // Queues a job on an idle or the least busy of up to 8 probed workers; its id, or -1.
    int64_t AddJob(JobFunction function, void* data, void* context);
    // No job work runs on the main thread: the budget less the time this call took, at least 0.
    int64_t RunIdleJobs(int64_t budgetMicroseconds);
    // Asks every worker thread to stop, joins them and frees the workers.
    void Shutdown();

    static int32_t WorkerCountFor(int hardwareThreads);

    JobWorker** workers = nullptr;
    int32_t workerCount = 0;
};

// The run-time's job manager, created at start-up; null until then.
extern JobManager* g_pJobManager;
