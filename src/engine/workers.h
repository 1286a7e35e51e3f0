// A fork-join pool for one call: a fixed set of threads that run the tasks of
// one parallel step at a time, the calling thread among them.
#pragma once

#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace warpmc {

// The system could not start the threads a pool was asked for.
class ThreadsUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WorkerPool {
public:
    // threads >= 1; threads - 1 workers are started (when the system cannot
    // start them all, ThreadsUnavailable, with no thread left running). They
    // run with the floating-point environment of the constructing thread.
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
    void work(int thread);
    void stop();
    void drain(int thread);

    std::vector<std::thread> workers_;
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
