// A fork-join pool for one call: a fixed set of threads that run the tasks of
// one parallel step at a time, the calling thread among them.
#pragma once

#include <atomic>
#include <cfenv>
#include <cstddef>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define WARPMC_POSIX_THREADS 1
#else
#define WARPMC_POSIX_THREADS 0
#endif

namespace warpmc {

// The stack every worker thread gets, whatever the calling environment's limit
// (ulimit -s), which threads would otherwise take as their size: a few KiB
// would do for the tasks, but a host may hold thread-local storage in it too.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 20;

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

class WorkerPool {
public:
    // threads >= 1; up to threads - 1 workers are started, each with a stack
    // of kWorkerStackBytes. They run with the floating-point environment of
    // the constructing thread. Where the system refuses a thread the pool
    // runs with those it has: the results do not depend on their number.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs body(task, thread) for every task in [0, count), spread over the
    // threads (thread in [0, threads())), and returns when all are done. The
    // first exception a task throws is rethrown here, after every task has
    // finished or been skipped.
    void run(int count, const std::function<void(int task, int thread)>& body);

private:
    void work(int thread);
    void drain(int thread);

    std::vector<WorkerThread> workers_;
    std::fenv_t env_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int, int)>* body_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    long generation_ = 0;
    int busy_ = 0;
    bool stopping_ = false;
};

}  // namespace warpmc
