// The schedule of a pass, on steps that only record what they were given:
// every part of every block staged once, each lane's blocks accumulated once
// and in block order after they were staged, the blocks finished in order on
// the calling thread. Shared or owned, on one thread or on more threads than
// the machine has, and with a thread that the system holds back in the middle
// of its blocks (a held-back owner's block must pass to another thread).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/pipeline.h"

namespace {

using warpmc::BlockPipeline;
using warpmc::WorkerPool;

struct Record {
    std::mutex mutex;
    std::vector<std::vector<int>> staged;  // per block: times each part was staged
    std::vector<int> staged_parts;         // per block: parts staged so far
    std::vector<std::vector<int>> lanes;   // per lane: the blocks accumulated, in order
    std::vector<int> finished;             // blocks finished, in order
    bool early = false;                    // a lane took a block before it was staged
    bool off_thread_finish = false;        // a block was finished off the calling thread
    // The slots: per block the slot each of its steps was given (-1: none
    // yet), per slot the block it holds and whether a step found it holding
    // another block still in use or got a slot out of range.
    std::vector<int> slot_of;
    std::vector<int> holds;
    std::vector<int> lanes_done;           // per block: lanes that accumulated it
    std::vector<bool> finished_block;
    bool wrong_slot = false;
    // The threads: the system thread behind each thread index; a step whose
    // index is out of range, or names another thread than an earlier step
    // with that index (or than another index's), is a wrong index.
    std::vector<std::thread::id> thread_of;
    bool wrong_thread = false;

    // With the lock held: the step of `block` in `slot` on thread `thread`.
    void at(int block, int slot, int thread, int slots)
    {
        const std::size_t b = static_cast<std::size_t>(block);
        if (slot < 0 || slot >= slots) {
            wrong_slot = true;
        } else if (slot_of[b] == -1) {
            // The block's first step: the slot's last block is done with it.
            const int before = holds[static_cast<std::size_t>(slot)];
            if (before >= 0 && (!finished_block[static_cast<std::size_t>(before)] ||
                                lanes_done[static_cast<std::size_t>(before)] != static_cast<int>(lanes.size())))
                wrong_slot = true;
            holds[static_cast<std::size_t>(slot)] = block;
            slot_of[b] = slot;
        } else if (slot_of[b] != slot) {
            wrong_slot = true;
        }
        const std::thread::id me = std::this_thread::get_id();
        if (thread < 0 || thread >= static_cast<int>(thread_of.size())) {
            wrong_thread = true;
            return;
        }
        std::thread::id& known = thread_of[static_cast<std::size_t>(thread)];
        if (known == std::thread::id()) {
            for (const std::thread::id& other : thread_of)
                if (other == me) wrong_thread = true;
            known = me;
        } else if (known != me) {
            wrong_thread = true;
        }
    }
};

struct Case {
    const char* name;
    bool owned;
    int threads;
    bool held_back;  // thread 1 sleeps in some of its stage steps
    int blocks = 60, slots = 6;  // the ring wraps ten times
};

constexpr int kLanes = 3, kParts = 4;

void run_case(const Case& c)
{
    const int kBlocks = c.blocks;
    Record r;
    r.staged.assign(kBlocks, std::vector<int>(kParts, 0));
    r.staged_parts.assign(kBlocks, 0);
    r.lanes.assign(kLanes, {});
    r.slot_of.assign(kBlocks, -1);
    r.holds.assign(c.slots, -1);
    r.lanes_done.assign(kBlocks, 0);
    r.finished_block.assign(kBlocks, false);
    r.thread_of.assign(c.threads, std::thread::id());
    BlockPipeline::Steps steps;
    steps.parts = [](int) { return kParts; };
    steps.stage = [&](int slot, int block, int part, int thread) {
        if (c.held_back && thread == 1 && block % 7 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        std::lock_guard<std::mutex> lock(r.mutex);
        r.at(block, slot, thread, c.slots);
        ++r.staged[static_cast<std::size_t>(block)][static_cast<std::size_t>(part)];
        ++r.staged_parts[static_cast<std::size_t>(block)];
        return true;
    };
    steps.accumulate = [&](int slot, int block, int lane, int thread) {
        if (c.held_back && thread == 1 && block % 5 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        std::lock_guard<std::mutex> lock(r.mutex);
        r.at(block, slot, thread, c.slots);
        if (r.staged_parts[static_cast<std::size_t>(block)] != kParts) r.early = true;
        r.lanes[static_cast<std::size_t>(lane)].push_back(block);
        ++r.lanes_done[static_cast<std::size_t>(block)];
    };
    const std::thread::id caller = std::this_thread::get_id();
    steps.finish = [&](int slot, int block) {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (std::this_thread::get_id() != caller) r.off_thread_finish = true;
        if (r.slot_of[static_cast<std::size_t>(block)] != slot) r.wrong_slot = true;
        r.finished.push_back(block);
        r.finished_block[static_cast<std::size_t>(block)] = true;
        return true;
    };
    WorkerPool pool(c.threads);
    BlockPipeline pipeline(kBlocks, c.slots, kLanes, std::move(steps), c.owned);
    ASSERT_EQ(pipeline.run(pool), warpmc::kCoreOk);

    std::vector<int> in_order(kBlocks);
    for (int b = 0; b < kBlocks; ++b) in_order[static_cast<std::size_t>(b)] = b;
    for (int b = 0; b < kBlocks; ++b)
        for (int p = 0; p < kParts; ++p)
            EXPECT_EQ(r.staged[static_cast<std::size_t>(b)][static_cast<std::size_t>(p)], 1)
                << "block " << b << " part " << p;
    for (int l = 0; l < kLanes; ++l) EXPECT_EQ(r.lanes[static_cast<std::size_t>(l)], in_order) << "lane " << l;
    EXPECT_EQ(r.finished, in_order);
    EXPECT_FALSE(r.early);
    EXPECT_FALSE(r.off_thread_finish);
    EXPECT_FALSE(r.wrong_slot) << "a step got a slot out of range, another than its block's, or one still in use";
    EXPECT_FALSE(r.wrong_thread) << "a step was told another thread's index";
}

TEST(BlockPipeline, EveryStepOnceAndInOrderSharedOrOwned)
{
    const int many = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 1;
    const Case cases[] = {
        {"shared, one thread", false, 1, false},
        {"owned, one thread", true, 1, false},
        {"shared, four threads", false, 4, false},
        {"owned, four threads", true, 4, false},
        {"owned, four threads, one held back", true, 4, true},
        {"shared, four threads, one held back", false, 4, true},
        {"owned, more threads than processors", true, many, false},
        {"owned, more threads than processors, one held back", true, many, true},
        // Rings that wrap many times, and barely: two slots for many blocks,
        // one slot, and as many slots as blocks.
        {"owned, two slots", true, 4, false, 97, 2},
        {"shared, two slots", false, 4, false, 97, 2},
        {"owned, one slot", true, 3, false, 9, 1},
        {"shared, one slot", false, 3, false, 9, 1},
        {"owned, a slot per block", true, 4, true, 13, 13},
        {"owned, one block more than slots", true, 4, false, 14, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The plan of a pass: how the draws are cut into blocks, how many blocks are
// in flight and where the per-curve terms are formed, for the shapes of
// compsums' calls (the figures below are those its engine hands the plan: lane
// blocks of eight curves, doubles of terms per draw and lane block, whole
// groups of draws, bytes of one draw with its statistics).

namespace plan {

struct Shape {
    const char* name;
    int M, lane_blocks;
    std::size_t stride;
    int group;
    std::size_t draw_bytes;
};

// W1: 100 pairs, 2000 draws; W2: 1000 pairs, 5000 draws; W3: 50 pairs, 200,000
// draws (and mcpercurve's terms, the residual sums alone); few curves; few
// draws; one curve and one draw.
const Shape kW1{"W1", 2000, 13, 688, 4, 17984};
const Shape kW2{"W2", 5000, 125, 1552, 4, 45568};
const Shape kW3{"W3", 200000, 7, 336, 4, 8896};
const Shape kW3PerCurve{"W3, per-curve moments", 200000, 7, 16, 1, 4192};
const Shape kSmallN{"9 curves, 700 draws", 700, 2, 272, 4, 8256};
const Shape kSmallM{"100 curves, 16 draws", 16, 13, 688, 4, 17984};
const Shape kOneEach{"one curve, one draw", 1, 1, 272, 4, 8256};

struct Row {
    const Shape* shape;
    int threads;
    int draws, slots;
    bool buffered, owned;
};

int blocks_of(int M, int draws) { return M == 0 ? 0 : (M - 1) / draws + 1; }

}  // namespace plan

TEST(PlanBlocks, EachShapeGetsItsPlan)
{
    using namespace plan;
    // Worked out from the rules of plan_blocks: one thread, or many lane
    // blocks for the threads, stage only the draws (blocks of 32 draws per
    // thread at most, 3 in flight); few lane blocks stage the terms too (8
    // draws per thread, at least 32, 8 blocks in flight), and W3's are owned
    // (blocks of 64 draws, as many in flight as 16 MiB of terms hold). Never
    // more blocks in flight than the pass has.
    const Row rows[] = {
        {&kW1, 1, 32, 3, false, false},     {&kW1, 2, 64, 3, false, false},
        {&kW1, 6, 172, 3, false, false},    {&kW1, 7, 32, 7, true, false},
        {&kW1, 15, 32, 7, true, false},     {&kW2, 1, 32, 3, false, false},
        {&kW2, 4, 68, 3, false, false},     {&kW2, 15, 68, 3, false, false},
        {&kW3, 1, 32, 3, false, false},     {&kW3, 3, 96, 3, false, false},
        {&kW3, 4, 64, 13, true, true},      {&kW3, 15, 64, 13, true, true},
        {&kW3PerCurve, 4, 32, 8, true, false}, {&kW3PerCurve, 15, 120, 8, true, false},
        {&kSmallN, 1, 32, 3, false, false}, {&kSmallN, 2, 64, 11, true, true},
        {&kSmallN, 3, 32, 6, true, false},  {&kSmallN, 8, 64, 8, true, false},
        {&kSmallN, 11, 88, 8, true, false}, {&kSmallN, 13, 104, 7, true, false},
        {&kSmallN, 15, 120, 6, true, false}, {&kSmallM, 1, 16, 1, false, false},
        {&kSmallM, 4, 16, 1, false, false}, {&kSmallM, 15, 16, 1, true, false},
        {&kOneEach, 1, 1, 1, false, false}, {&kOneEach, 15, 1, 1, true, false},
    };
    for (const Row& r : rows) {
        const Shape& s = *r.shape;
        SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(r.threads) + " threads");
        const warpmc::BlockPlan p = warpmc::plan_blocks(s.M, r.threads, s.lane_blocks, s.stride, 0, s.group, s.draw_bytes);
        EXPECT_EQ(p.draws, r.draws);
        EXPECT_EQ(p.slots, r.slots);
        EXPECT_EQ(p.buffered, r.buffered);
        EXPECT_EQ(p.owned, r.owned);
    }
}

// What every plan must be, for 1 to 15 threads, with and without a memory
// limit: blocks of at least one draw and at most M, whole groups in every
// block but the last, no more slots than blocks (a slot no block reaches is
// set up for nothing), owned blocks only buffered and buffering only with
// threads to spread it, and the buffered terms within their budget.
TEST(PlanBlocks, AnyShapeAndThreadCountGetASoundPlan)
{
    using namespace plan;
    const Shape shapes[] = {kW1, kW2, kW3, kW3PerCurve, kSmallN, kSmallM, kOneEach,
                            {"no draws", 0, 4, 272, 4, 8256}, {"33 draws", 33, 2, 272, 4, 8256}};
    for (const Shape& s : shapes) {
        for (double spare : {0.0, 64.0 * 1024 * 1024, 2.0 * 1024 * 1024}) {
            for (int threads = 1; threads <= 15; ++threads) {
                SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(threads) + " threads, spare " +
                             std::to_string(spare));
                const warpmc::BlockPlan p =
                    warpmc::plan_blocks(s.M, threads, s.lane_blocks, s.stride, spare, s.group, s.draw_bytes);
                const int blocks = blocks_of(s.M, p.draws);
                EXPECT_GE(p.draws, 1);
                EXPECT_LE(p.draws, std::max(1, s.M));
                if (blocks > 1) {
                    EXPECT_EQ(p.draws % s.group, 0);
                }
                EXPECT_GE(p.slots, 1);
                EXPECT_LE(p.slots, std::max(1, blocks));
                if (p.owned) {
                    EXPECT_TRUE(p.buffered);
                }
                if (p.buffered) {
                    EXPECT_GT(threads, 1);
                }
                if (p.buffered && p.slots > 2) {
                    const double budget = spare > 0 ? std::min(warpmc::kTermsBudget, spare / 2) : warpmc::kTermsBudget;
                    const double terms = static_cast<double>(p.slots) * p.draws * s.lane_blocks *
                                         static_cast<double>(s.stride) * sizeof(double);
                    EXPECT_LE(terms, budget);
                }
            }
        }
    }
}
