/*
 * Runs the numbered tasks of one parallel step at a time on a fixed set of threads plus the
 * caller. `run` publishes a step under the mutex, wakes the workers and claims tasks beside them
 * in `drain`. A claim is a compare-and-swap on one atomic word holding both step number and next
 * task, so the mutex is not taken per task. `run` returns once the finished count reaches the task
 * count, and workers then wait in `work` for a new generation or the stop flag.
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

extern "C" void* run_worker_body(void* arg)
{
    // Takes ownership before the call, so the heap copy of the body is freed when the thread
    // function returns.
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
        // `pthread_attr_setstacksize` rejects sizes below the system minimum, so a smaller request
        // is raised to it.
        const std::size_t size = std::max(stack_bytes, least > 0 ? static_cast<std::size_t>(least) : 0);
        rc = pthread_attr_setstacksize(&attr, size);
        if (rc == 0) rc = pthread_create(&id_, &attr, run_worker_body, owned.get());
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "could not start a worker thread");
    // Released only after a successful start: on the throw above, `owned` still frees the body.
    owned.release();  // the thread owns its body now
    joinable_ = true;
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept : id_(other.id_), joinable_(other.joinable_)
{
    // Leaves one owner of the thread id, as joining the same pthread twice is undefined.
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
        // The destructor does not run when a constructor throws, so the workers already started
        // must be stopped here. `started` is read first because `stop` empties `workers_`.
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
        // Set under the mutex so that a worker between testing its wait condition and going to
        // sleep cannot miss the notification.
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
}

void lock_briefly_held(std::unique_lock<std::mutex>& lock)
{
    for (int t = 0; t < kLockTries; ++t) {
        if (lock.try_lock()) return;
        for (int p = 0; p < kPausesBetweenTries; ++p) cpu_pause();
    }
    lock.lock();
}

void WorkerPool::drain(int thread, std::uint32_t step, int count, const Body* body)
{
    for (;;) {
        std::uint64_t v = next_.load(std::memory_order_acquire);
        int task = 0;
        for (;;) {
            if (static_cast<std::uint32_t>(v >> 32) != step) return;
            task = static_cast<int>(v & 0xffffffffu);
            if (task >= count) return;
            // Adding 1 moves only the low half: step 5 with task 2 next becomes step 5 with task 3
            // next. On failure `v` is reloaded, so step and task range are both checked again
            // before the next try.
            if (next_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
        }
        if (!failed_.load(std::memory_order_relaxed)) {
            try {
                (*body)(task, thread);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_) error_ = std::current_exception();
                failed_.store(true);
            }
        }
        // Skipped tasks count too, or the caller would wait forever after an exception.
        // `fetch_add` gives the old value: with 4 tasks, the thread that reads 3 finished the last
        // one.
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

void WorkerPool::work(int thread)
{
    std::fesetenv(&env_);
    long seen = 0;
    for (;;) {
        for (int spin = 0; spin < kWorkerSpins && published_.load(std::memory_order_acquire) == seen; ++spin) cpu_pause();
        const Body* body = nullptr;
        int count = 0;
        {
            // Every worker comes here as a step begins: the lock is met by all.
            std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
            lock_briefly_held(lock);
            // Comparing generations lets a worker that arrives after the notification go straight
            // on without sleeping.
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            body = body_;
            count = count_;
        }
        drain(thread, static_cast<std::uint32_t>(seen), count, body);
    }
}

void WorkerPool::run(int count, const std::function<void(int, int)>& body)
{
    if (count <= 0) return;
    if (workers_.empty() || count == 1) {
        for (int task = 0; task < count; ++task) body(task, 0);
        return;
    }
    std::uint32_t step = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = &body;
        count_ = count;
        failed_.store(false);
        error_ = nullptr;
        finished_.store(0);
        ++generation_;
        step = static_cast<std::uint32_t>(generation_);
        // Stored after the count, error and finished counter are reset, since a claim can succeed
        // as soon as the new step number is visible.
        next_.store(static_cast<std::uint64_t>(step) << 32, std::memory_order_release);
        published_.store(generation_, std::memory_order_release);
    }
    start_.notify_all();
    drain(0, step, count, &body);
    for (int spin = 0; spin < kWorkerSpins && finished_.load(std::memory_order_acquire) != count; ++spin) cpu_pause();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // `body` belongs to the caller, so returning before every claimed task has finished would
        // leave workers with a dangling pointer.
        done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == count; });
        body_ = nullptr;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace warpmc
