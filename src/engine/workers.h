// A fork-join pool for one call: a fixed set of threads that run the tasks of
// one parallel step at a time, the calling thread among them.
#pragma once

#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/tuning.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define WARPMC_POSIX_THREADS 1
#else
#define WARPMC_POSIX_THREADS 0
#endif

namespace warpmc {

// Every worker thread gets a stack of kWorkerStackBytes (engine/tuning.h),
// whatever the calling environment's limit (ulimit -s), which threads would
// otherwise take as their size. The tasks need a few KiB; 2 MiB leaves a host
// room for thread-local storage there, and the space is only reserved; a pool
// of 15 stays within what glibc keeps for reuse (40 MiB), so its stacks are not
// unmapped as each worker ends and mapped again for the next call.

// A thread with a stack of a given size: through the POSIX thread attributes
// where there are some, otherwise a std::thread with the platform's size.
class WorkerThread {
public:
    // Starts body on a new thread; throws std::system_error if none can start.
    WorkerThread(std::function<void()> body, std::size_t stack_bytes);
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&&) = delete;
    WorkerThread(const WorkerThread&) = delete;
    ~WorkerThread();  // joins a thread that has not been joined

    void join();

private:
#if WARPMC_POSIX_THREADS
    pthread_t id_{};
    bool joinable_ = false;
#else
    std::thread thread_;
#endif
};

// Tells the processor that the thread waits in a loop for another one.
inline void cpu_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes the lock of a unique_lock (not held) whose holders keep it for well
// under a microsecond: tries for it a while before sleeping on it. Many
// threads meeting at such a lock would otherwise go to sleep on it in turn,
// each costing two trips through the kernel and an idle core meanwhile.
void lock_briefly_held(std::unique_lock<std::mutex>& lock);

// The system could not start the threads a pool was asked for.
class ThreadsUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WorkerPool {
public:
    // threads >= 1; threads - 1 workers are started, each with a stack of
    // kWorkerStackBytes (when the system cannot start them all,
    // ThreadsUnavailable, with no thread left running). They run with the
    // floating-point environment of the constructing thread.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs body(task, thread) for every task in [0, count), spread over the
    // threads (thread in [0, threads()); 0 is the calling thread), and returns
    // when all are done. The first exception a task throws is rethrown here,
    // after every task has finished or been skipped.
    void run(int count, const std::function<void(int task, int thread)>& body);

private:
    using Body = std::function<void(int, int)>;
    void work(int thread);
    void stop();
    // Claims and runs tasks of step `step` until none is left. A thread that
    // comes late, even after the step has ended, claims nothing: the claim
    // fails once the step's tasks are all taken or another step has begun.
    void drain(int thread, std::uint32_t step, int count, const Body* body);

    std::vector<WorkerThread> workers_;
    std::fenv_t env_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    // The current step, set under the mutex: its body, task count and number.
    const Body* body_ = nullptr;
    int count_ = 0;
    long generation_ = 0;
    std::atomic<long> published_{0};       // generation_, for threads that wait without the mutex
    // The step's number (high half) and its next unclaimed task (low half).
    std::atomic<std::uint64_t> next_{0};
    // Tasks of the current step that have finished: the step ends when all
    // have, whether or not every worker has woken up for it.
    std::atomic<int> finished_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    bool stopping_ = false;
};

}  // namespace warpmc
