/*
 * Runs the tasks of one parallel step on a fixed set of threads, with the caller working as thread
 * 0. run() publishes the step under mutex_ and raises generation_, which wakes the workers. They
 * and the caller then take task indices from the atomic next_ until it passes count_. Workers
 * report back through busy_, and run() returns only once that reaches zero, so the step's fields
 * serve one run() at a time.
 */
#include "engine/workers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#if WARPMC_POSIX_THREADS
#include <unistd.h>
#endif

namespace warpmc {

#if WARPMC_POSIX_THREADS
namespace {

// pthread_create takes a function with C linkage, so the body travels as a void pointer to a heap
// object, which this function takes over and deletes when the body returns.
extern "C" void* run_worker_body(void* arg)
{
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();  // a body that throws ends the process, as with std::thread
    return nullptr;
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> body, std::size_t stack_bytes)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        const long least = sysconf(_SC_THREAD_STACK_MIN);
        // pthread_attr_setstacksize refuses a size below the system's minimum, so a small request
        // is raised to it; sysconf gives -1 when it has no figure, which counts as 0 here.
        const std::size_t size = std::max(stack_bytes, least > 0 ? static_cast<std::size_t>(least) : 0);
        rc = pthread_attr_setstacksize(&attr, size);
        if (rc == 0) rc = pthread_create(&id_, &attr, run_worker_body, owned.get());
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "could not start a worker thread");
    // Released only after the start succeeded: on the throw above, owned still holds the body and
    // frees it.
    owned.release();  // the thread owns its body now
    joinable_ = true;
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept : id_(other.id_), joinable_(other.joinable_)
{
    // Without this both objects would join the same thread, the moved-from one in its destructor.
    other.joinable_ = false;
}

WorkerThread::~WorkerThread()
{
    if (joinable_) join();
}

void WorkerThread::join()
{
    if (joinable_) pthread_join(id_, nullptr);
    joinable_ = false;
}
#else
WorkerThread::WorkerThread(std::function<void()> body, std::size_t) : thread_(std::move(body)) {}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept : thread_(std::move(other.thread_)) {}

WorkerThread::~WorkerThread()
{
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::join()
{
    if (thread_.joinable()) thread_.join();
}
#endif

WorkerPool::WorkerPool(int threads)
{
    std::fegetenv(&env_);
    const int extra = threads > 1 ? threads - 1 : 0;
    workers_.reserve(static_cast<std::size_t>(extra));
    try {
        for (int t = 0; t < extra; ++t) workers_.emplace_back([this, t] { work(t + 1); }, kWorkerStackBytes);
    } catch (const std::system_error&) {
        // A limit on threads, or on memory for their stacks: say so, rather
        // than the system's "Resource temporarily unavailable".
        const int started = this->threads();
        // A constructor that throws never reaches its destructor, so the started workers must be
        // told to stop here or their joins would wait forever. stop() also empties workers_, hence
        // the count taken before it.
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
        // Set under the mutex so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up.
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
        // After a failure the remaining indices are still taken but not run, so the loop ends by
        // the same test as usual.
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
            // Comparing generations makes a worker join a step once, however often it wakes, and
            // lets it catch a step published before it began to wait.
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
        // Counts workers, not tasks: with 7 workers and 3 tasks, the workers that find nothing to
        // do still wake and count themselves off.
        busy_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    start_.notify_all();
    drain(0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Needed even after a failure, because workers may still be using body, which belongs to
        // the caller.
        done_.wait(lock, [&] { return busy_ == 0; });
        body_ = nullptr;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace warpmc
