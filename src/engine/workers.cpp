#include "engine/workers.h"

#include <string>
#include <system_error>

namespace warpmc {

WorkerPool::WorkerPool(int threads)
{
    std::fegetenv(&env_);
    const int extra = threads > 1 ? threads - 1 : 0;
    workers_.reserve(static_cast<std::size_t>(extra));
    try {
        for (int t = 0; t < extra; ++t) workers_.emplace_back([this, t] { work(t + 1); });
    } catch (const std::system_error&) {
        // A limit on threads, or on memory for their stacks: say so, rather
        // than the system's "Resource temporarily unavailable".
        const int started = this->threads();
        stop();
        throw ThreadsUnavailable("The system could not start " + std::to_string(threads) + " threads (it started " +
                                 std::to_string(started) + "): ask for fewer threads.");
    } catch (...) {
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
}

void WorkerPool::drain(int thread)
{
    for (;;) {
        const int task = next_.fetch_add(1);
        if (task >= count_) return;
        if (failed_.load()) continue;
        try {
            (*body_)(task, thread);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            failed_.store(true);
        }
    }
}

void WorkerPool::work(int thread)
{
    std::fesetenv(&env_);
    long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        drain(thread);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
}

void WorkerPool::run(int count, const std::function<void(int, int)>& body)
{
    if (count <= 0) return;
    if (workers_.empty() || count == 1) {
        for (int task = 0; task < count; ++task) body(task, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = &body;
        count_ = count;
        next_.store(0);
        failed_.store(false);
        error_ = nullptr;
        busy_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    start_.notify_all();
    drain(0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        body_ = nullptr;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace warpmc
