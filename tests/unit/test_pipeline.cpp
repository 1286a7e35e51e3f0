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
};

struct Case {
    const char* name;
    bool owned;
    int threads;
    bool held_back;  // thread 1 sleeps in some of its stage steps
};

constexpr int kBlocks = 60, kSlots = 6, kLanes = 3, kParts = 4;

void run_case(const Case& c)
{
    Record r;
    r.staged.assign(kBlocks, std::vector<int>(kParts, 0));
    r.staged_parts.assign(kBlocks, 0);
    r.lanes.assign(kLanes, {});
    BlockPipeline::Steps steps;
    steps.parts = [](int) { return kParts; };
    steps.stage = [&](int, int block, int part, int thread) {
        if (c.held_back && thread == 1 && block % 7 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.staged[static_cast<std::size_t>(block)][static_cast<std::size_t>(part)];
        ++r.staged_parts[static_cast<std::size_t>(block)];
        return true;
    };
    steps.accumulate = [&](int, int block, int lane, int thread) {
        if (c.held_back && thread == 1 && block % 5 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.staged_parts[static_cast<std::size_t>(block)] != kParts) r.early = true;
        r.lanes[static_cast<std::size_t>(lane)].push_back(block);
    };
    const std::thread::id caller = std::this_thread::get_id();
    steps.finish = [&](int, int block) {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (std::this_thread::get_id() != caller) r.off_thread_finish = true;
        r.finished.push_back(block);
        return true;
    };
    WorkerPool pool(c.threads);
    BlockPipeline pipeline(kBlocks, kSlots, kLanes, std::move(steps), c.owned);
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
    }
}

}  // namespace
