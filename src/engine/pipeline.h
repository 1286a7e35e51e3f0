// The schedule of one pass over the draws: blocks of draws flow through a
// ring of slots, each block staged in parts (in parallel, any order), then
// accumulated by every lane block of curves in block order, one block after
// another for each lane block, the lane blocks in parallel. No step waits
// for all threads: a thread takes whatever is ready, so a thread that the
// system holds back delays only its own task. A slot is reused once every
// lane block has accumulated its block and the calling thread has finished it
// (written its lines). Each lane block's steps go first to a thread of its own
// (threads_ below), any thread taking them when that one is busy.
//
// Owned, a block is staged and accumulated by the thread that takes it: its
// parts one after another, and each lane block's step on it once the lane
// block has done the block before. A block's terms then stay in the cache of
// that thread's core, and the lane blocks' sums move from core to core
// instead, once per block. A lane block's step or a part that its owner
// leaves waiting for kStealAfter goes to any thread, and the block with it,
// so that a thread the system holds back delays the others only so long.
// Where that keeps happening (other work on the machine, more threads than
// processors) the pass stops owning and any thread takes any step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/aligned.h"
#include "engine/model.h"
#include "engine/tuning.h"
#include "engine/workers.h"

namespace warpmc {

// The pipeline's state is on cache lines of its own (the object, its slots
// and its lane blocks): every thread writes it under the lock, and a line shared
// with anyone's other data would move between cores at every step.
class alignas(kCacheLine) BlockPipeline {
public:
    // What a pass does. Each is called without the pipeline's lock held.
    struct Steps {
        // Draws per block part: parts(block) parts make up a block.
        std::function<int(int block)> parts;
        // Stages part `part` of `block` into `slot`, on thread `thread`; false
        // when a draw failed.
        std::function<bool(int slot, int block, int part, int thread)> stage;
        // Lane block `lane_block` accumulates `block` (in `slot`), on thread `thread`.
        std::function<void(int slot, int block, int lane_block, int thread)> accumulate;
        // On the calling thread, each block in order once it is staged: false
        // stops the pass (a failed draw).
        std::function<bool(int slot, int block)> finish;
        // On the calling thread, before each step it takes (so at least once
        // per block): true stops the pass. May be empty.
        std::function<bool()> stop;
        // On the calling thread: blocks 0 .. done - 1 are staged, finished and
        // accumulated by every lane block. May be empty.
        std::function<void(int done)> progress;
    };

    // `owned`: blocks are staged and accumulated by the thread that takes them
    // (above).
    BlockPipeline(int blocks, int slots, int lane_blocks, Steps steps, bool owned = false);

    // Runs the pass on the pool's threads: kCoreOk when every block was
    // staged, finished and accumulated by every lane block, kCoreFailed when
    // `finish` stopped it, kCoreInterrupted when `stop` did. An exception from
    // a step stops the pass and is rethrown here.
    int run(WorkerPool& pool);

private:
    using Clock = std::chrono::steady_clock;
    // Owned: a lane block's ready step, or a block's next part, waits kStealAfter
    // (engine/tuning.h) for the block's owner, so that an owner busy staging
    // comes back to it first; past kStealsAllowed and one in kStealsPerSteps
    // of the lane blocks' steps taken from other owners, the pass stops owning.

    struct alignas(kCacheLine) Slot {
        int block = -1;        // the block it holds
        int parts = 0;         // parts of that block
        int claimed = 0;       // parts taken by a thread
        int staged = 0;        // parts done
        int accumulated = 0;   // lane blocks done with it
        bool failed = false;   // a draw of the block failed
        bool finished = false; // the calling thread has finished it
        int owner = -1;        // owned: the thread that took the block
        Clock::time_point claimed_at{};  // owned: when its last part was taken
        Clock::time_point staged_at{};   // owned: when its last part was staged
    };

    // A thread's turns: each takes the first step there is (the steps below,
    // in this order) until the pass is done. Each step is called with the
    // lock held and returns whether it took a step (the lock held again).
    void work(int thread);
    // Runs `step` without the lock: false (the pass stopped) if it threw.
    template <class Step>
    bool unlocked(std::unique_lock<std::mutex>& lock, Step&& step);
    // The calling thread: tells the progress, and asks whether to stop.
    bool ask_caller(std::unique_lock<std::mutex>& lock);
    // The calling thread: finishes the next block, once it is staged.
    bool finish_next(std::unique_lock<std::mutex>& lock);
    // A lane block accumulates its next block, once that is staged.
    bool accumulate_lane_block(std::unique_lock<std::mutex>& lock, int thread, Clock::time_point now);
    // A part of a block to stage, and the block it belongs to (-1: none).
    bool stage_part(std::unique_lock<std::mutex>& lock, int thread, Clock::time_point now, int& mine);
    int block_to_stage(int thread, Clock::time_point now, int& mine);
    // Nothing to take: waits for a change.
    void wait_for_change(std::unique_lock<std::mutex>& lock);
    bool staged(const Slot& s) const { return s.staged == s.parts; }
    // Slot of a block; its block there once staging of it has begun.
    Slot& slot_of(int block) { return slots_[static_cast<std::size_t>(block % static_cast<int>(slots_.size()))]; }
    bool done() const;
    // Blocks done by every lane block and finished.
    int frontier() const;

    const int blocks_, lane_blocks_;
    // Not owned, lane block l is thread l % threads_'s own: the thread takes
    // its own lane blocks' steps first, so that a lane block's sums and its
    // curves' values stay in
    // the cache of one core rather than move at every block. Any thread takes
    // a lane block whose own thread is busy, once it has none of its own to take.
    int threads_ = 1;
    const bool owned_;             // blocks are claimed whole, by one thread each
    bool owning_;                  // owned, and their steps wait for their owners
    long steals_ = 0;              // owned: steps taken from other owners
    long lane_block_steps_ = 0;    // owned: lane blocks' steps done
    Steps steps_;
    std::vector<Slot> slots_;
    // Per lane block: the next block it accumulates, and whether a thread
    // accumulates for it and (owned) when it finished its last block; eight
    // lane blocks to two cache lines.
    struct alignas(kCacheLine) LaneBlocks8 {
        int next[8] = {};
        bool busy[8] = {};
        Clock::time_point done_at[8] = {};
    };
    std::vector<LaneBlocks8> lane_blocks8_;
    int& next_of(int l) { return lane_blocks8_[static_cast<std::size_t>(l / 8)].next[l % 8]; }
    int next_of(int l) const { return lane_blocks8_[static_cast<std::size_t>(l / 8)].next[l % 8]; }
    bool& busy_of(int l) { return lane_blocks8_[static_cast<std::size_t>(l / 8)].busy[l % 8]; }
    Clock::time_point& done_at_of(int l) { return lane_blocks8_[static_cast<std::size_t>(l / 8)].done_at[l % 8]; }
    // Owned: a slot for the next block to stage, claimed by `thread`; -1 while
    // the block its slot holds is in use.
    int claim_block(int thread);
    // Owned: the earliest block with parts left that its owner has not taken
    // for kStealAfter (no longer owning: with parts left); -1 if none.
    int stalled_block(Clock::time_point now) const;
    // Owned: counts a step taken from another owner; too many end owning.
    void stolen();
    int next_stage_ = 0;           // the block whose parts are being claimed
    int next_finish_ = 0;          // the next block the calling thread finishes
    int reported_ = 0;             // blocks told to `progress`
    bool stopped_ = false;         // no step is taken any more
    int status_ = kCoreOk;         // why
    std::exception_ptr error_;
    alignas(kCacheLine) std::mutex mutex_;
    std::condition_variable changed_;
    // Counts the changes that may let a waiting thread take a step; changed
    // with the lock held, read without it by threads about to wait.
    std::atomic<long> changes_{0};
    // Tells the waiting threads of a change (the lock held).
    void signal();
};

}  // namespace warpmc
