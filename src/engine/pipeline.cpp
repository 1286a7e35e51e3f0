#include "engine/pipeline.h"

#include <algorithm>
#include <utility>

#include "engine/tuning.h"

namespace warpmc {

void BlockPipeline::signal()
{
    changes_.fetch_add(1, std::memory_order_release);
    changed_.notify_all();
}

BlockPipeline::BlockPipeline(int blocks, int slots, int lane_blocks, Steps steps, bool owned)
    : blocks_(blocks), lane_blocks_(lane_blocks), owned_(owned), owning_(owned), steps_(std::move(steps)),
      slots_(static_cast<std::size_t>(slots)),
      lane_blocks8_(static_cast<std::size_t>((lane_blocks + 7) / 8))
{
}

bool BlockPipeline::done() const
{
    if (stopped_) return true;
    if (next_finish_ < blocks_) return false;
    for (int l = 0; l < lane_blocks_; ++l)
        if (next_of(l) < blocks_) return false;
    return true;
}

int BlockPipeline::frontier() const
{
    int done = next_finish_;
    for (int l = 0; l < lane_blocks_; ++l) done = std::min(done, next_of(l));
    return done;
}

int BlockPipeline::claim_block(int thread)
{
    if (next_stage_ >= blocks_) return -1;
    const int b = next_stage_;
    Slot& s = slot_of(b);
    if (s.block >= 0 && !(s.finished && s.accumulated == lane_blocks_)) return -1;
    s = Slot{};
    s.block = b;
    s.parts = steps_.parts(b);
    s.owner = thread;
    ++next_stage_;
    return b;
}

int BlockPipeline::stalled_block(Clock::time_point now) const
{
    int found = -1;
    for (const Slot& s : slots_) {
        if (s.block < 0 || s.claimed == s.parts || (owning_ && now - s.claimed_at < kStealAfter)) continue;
        if (found < 0 || s.block < found) found = s.block;
    }
    return found;
}

void BlockPipeline::stolen()
{
    ++steals_;
    if (steals_ > kStealsAllowed + lane_block_steps_ / kStealsPerSteps) owning_ = false;
}

int BlockPipeline::run(WorkerPool& pool)
{
    threads_ = pool.threads();
    pool.run(threads_, [this](int, int thread) { work(thread); });
    if (error_) std::rethrow_exception(error_);
    if (status_ == kCoreOk && steps_.progress && reported_ < blocks_) steps_.progress(blocks_);
    return status_;
}

template <class Step>
bool BlockPipeline::unlocked(std::unique_lock<std::mutex>& lock, Step&& step)
{
    lock.unlock();
    try {
        step();
    } catch (...) {
        lock_briefly_held(lock);
        if (!error_) error_ = std::current_exception();
        stopped_ = true;
        return false;
    }
    lock_briefly_held(lock);
    return true;
}

bool BlockPipeline::ask_caller(std::unique_lock<std::mutex>& lock)
{
    const int now = frontier();
    if (steps_.progress && now > reported_) {
        if (!unlocked(lock, [&] { steps_.progress(now); })) return true;
        reported_ = now;
    }
    bool stop = false;
    if (steps_.stop && !unlocked(lock, [&] { stop = steps_.stop(); })) return true;
    if (stop) {
        stopped_ = true;
        status_ = kCoreInterrupted;
        return true;
    }
    return false;
}

bool BlockPipeline::finish_next(std::unique_lock<std::mutex>& lock)
{
    if (next_finish_ >= blocks_) return false;
    const int b = next_finish_;
    Slot& s = slot_of(b);
    if (s.block != b || !staged(s)) return false;
    bool go = false;
    if (unlocked(lock, [&] { go = steps_.finish(b % static_cast<int>(slots_.size()), b); })) {
        s.finished = true;
        ++next_finish_;
        if (!go) {
            stopped_ = true;
            status_ = kCoreFailed;
        }
    }
    signal();
    return true;
}

bool BlockPipeline::accumulate_lane_block(std::unique_lock<std::mutex>& lock, int thread, Clock::time_point now)
{
    // A chosen block whose next block is staged, the one furthest behind first;
    // not owned, one of this thread's own chosen blocks before any other. Owned, only the
    // block's owner takes it until it has waited kStealAfter.
    int chosen = -1, own = -1;
    for (int l = 0; l < lane_blocks_; ++l) {
        const int b = next_of(l);
        if (busy_of(l) || b >= blocks_) continue;
        const Slot& s = slot_of(b);
        if (s.block != b || !staged(s) || s.failed) continue;
        if (owning_ && s.owner != thread && now - std::max(s.staged_at, done_at_of(l)) < kStealAfter) continue;
        if (chosen < 0 || b < next_of(chosen)) chosen = l;
        if (!owned_ && l % threads_ == thread && (own < 0 || b < next_of(own))) own = l;
    }
    if (own >= 0) chosen = own;
    if (chosen < 0) return false;
    const int b = next_of(chosen);
    busy_of(chosen) = true;
    // A step taken from a held-back owner: the block is this thread's now.
    if (owned_ && slot_of(b).owner != thread) {
        if (owning_) stolen();
        slot_of(b).owner = thread;
    }
    if (owned_) ++lane_block_steps_;
    if (unlocked(lock, [&] { steps_.accumulate(b % static_cast<int>(slots_.size()), b, chosen, thread); })) {
        ++next_of(chosen);
        ++slot_of(b).accumulated;
        if (owning_) done_at_of(chosen) = Clock::now();
    }
    busy_of(chosen) = false;
    signal();
    return true;
}

int BlockPipeline::block_to_stage(int thread, Clock::time_point now, int& mine)
{
    int b = -1;
    if (owned_) {
        if (mine >= 0 && slot_of(mine).block == mine && slot_of(mine).claimed < slot_of(mine).parts) b = mine;
        else if ((b = claim_block(thread)) >= 0) mine = b;
        else if ((b = stalled_block(now)) >= 0) {
            // Taken from a held-back owner (or, no longer owning, from any):
            // its parts, and its lane blocks' steps, are this thread's now.
            if (owning_) stolen();
            slot_of(b).owner = thread;
            mine = b;
        }
    } else if (next_stage_ < blocks_) {
        const int next = next_stage_;
        Slot& s = slot_of(next);
        if (s.block != next && (s.block < 0 || (s.finished && s.accumulated == lane_blocks_))) {
            s = Slot{};
            s.block = next;
            s.parts = steps_.parts(next);
        }
        if (s.block == next && s.claimed < s.parts) {
            b = next;
            if (s.claimed + 1 == s.parts) ++next_stage_;
        }
    }
    return b;
}

bool BlockPipeline::stage_part(std::unique_lock<std::mutex>& lock, int thread, Clock::time_point now, int& mine)
{
    const int b = block_to_stage(thread, now, mine);
    if (b < 0) return false;
    Slot& s = slot_of(b);
    const int part = s.claimed++;
    if (owning_) s.claimed_at = Clock::now();
    bool ok = true;
    if (unlocked(lock, [&] { ok = steps_.stage(b % static_cast<int>(slots_.size()), b, part, thread); })) {
        if (!ok) s.failed = true;
        if (++s.staged == s.parts) {
            if (owning_) s.staged_at = Clock::now();
            signal();
        }
    } else {
        signal();
    }
    return true;
}

void BlockPipeline::wait_for_change(std::unique_lock<std::mutex>& lock)
{
    // Unless the pass ended while this thread had let go of the lock (the
    // calling thread's questions). A change usually comes within
    // microseconds, sooner than a sleeping thread wakes: look for one a while
    // without the lock first.
    if (done()) return;
    const long seen = changes_.load(std::memory_order_relaxed);
    lock.unlock();
    for (int spin = 0; spin < kPipelineWaitSpins && changes_.load(std::memory_order_acquire) == seen; ++spin)
        cpu_pause();
    lock_briefly_held(lock);
    // Owned, a lane block's step may be waiting for its owner: look again once
    // it could be taken by any thread.
    auto changed = [&] { return changes_.load(std::memory_order_relaxed) != seen; };
    if (owning_) changed_.wait_for(lock, kStealAfter, changed);
    else changed_.wait(lock, changed);
}

void BlockPipeline::work(int thread)
{
    int mine = -1;  // owned: the block this thread stages
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    lock_briefly_held(lock);
    // Each turn takes the first step there is, in this order, and looks again.
    while (!done()) {
        // The calling thread tells the progress, asks whether to stop, and
        // finishes each block in order once it is staged.
        if (thread == 0 && ask_caller(lock)) continue;
        if (thread == 0 && finish_next(lock)) continue;
        const Clock::time_point now = owning_ ? Clock::now() : Clock::time_point{};
        if (accumulate_lane_block(lock, thread, now)) continue;
        if (stage_part(lock, thread, now, mine)) continue;
        wait_for_change(lock);
    }
    signal();
}

}  // namespace warpmc
