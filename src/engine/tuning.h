// The engine's tuning constants: sizes and thresholds that shape how the work
// is cut and scheduled, never what it computes (the results are the same bits
// for any values). Each has its reason in one line; how a value was measured
// belongs in the commit that set it and in the benchmark's notes.
// Constants that shape an order of summation, such as the aggregated mode's
// chunks of draws, are not tuning: they stay with the code they define.
#pragma once

#include <chrono>
#include <cstddef>

namespace warpmc {

// Worker pool (workers.cpp).
// Pauses a thread looks for new work before it sleeps: about one wake-up's time.
inline constexpr int kWorkerSpins = 2000;
// Tries for a briefly held lock, kPausesBetweenTries pauses apart, before sleeping on it.
inline constexpr int kLockTries = 200;
inline constexpr int kPausesBetweenTries = 8;
// Each worker's stack: far more than the tasks need, and within glibc's cache
// of stacks for a pool of 15, so that calls do not map stacks anew.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{2} << 20;

// Pipeline (pipeline.cpp).
// Pauses a thread with nothing to do looks for a change before it sleeps.
inline constexpr int kPipelineWaitSpins = 2000;
// Owned blocks: how long a ready step waits for its block's owner before any
// thread may take it (several parts' time).
inline constexpr std::chrono::microseconds kStealAfter{300};
// Owned blocks: steps taken from other owners beyond which a pass stops
// owning, kStealsAllowed and one in kStealsPerSteps of the lane steps done:
// past that the machine is too busy for owners to keep up.
inline constexpr long kStealsAllowed = 32;
inline constexpr long kStealsPerSteps = 1024;

// The plan of a pass (plan_blocks, engine.h).
// Blocks in flight where the per-draw stage computes the terms: the lane
// blocks wait for every draw of a block, and a deeper ring lets the other
// threads stage ahead meanwhile; otherwise the per-draw stage is short.
inline constexpr int kBufferedSlots = 8;
inline constexpr int kUnbufferedSlots = 3;
// Storage the buffered terms of every block in flight may take together.
inline constexpr double kTermsBudget = 16.0 * 1024 * 1024;
// Owned blocks, for at most kOwnedLaneBlocks lane blocks whose terms per draw
// take at least kOwnedTermsBytes each: with few lane blocks and large terms,
// reading terms that other cores wrote costs more than moving the sums; with
// more lane blocks, or small terms, the owners' lane steps hold the others back.
inline constexpr int kOwnedLaneBlocks = 8;
inline constexpr std::size_t kOwnedTermsBytes = 1024;
// Owned blocks of up to kMostOwnedDraws draws (at least kLeastOwnedDraws),
// with kOwnedSlotsPerThread blocks in flight per thread where the budget
// allows and at least kOwnedBlocksPerThread blocks per thread in the pass, so
// that each thread always has a block of its own to stage.
inline constexpr double kOwnedSlotsPerThread = 0.75;
inline constexpr int kOwnedBlocksPerThread = 4;
inline constexpr int kLeastOwnedDraws = 16;
inline constexpr int kMostOwnedDraws = 64;
// Bytes the draws of one unbuffered block may take when it is made longer
// than 4 draws per thread: what the shared cache holds while every lane block
// reads them.
inline constexpr double kUnbufferedBlockBytes = 3.0 * 1024 * 1024;
// Draws a block holds at least, so that threads do not spend their time
// handing blocks on.
inline constexpr int kLeastDraws = 32;

// The aggregated mode's second pass (aggregate.h).
// Bytes the first pass may keep for the second (a quarter of a memory
// limit's room at most): beyond it, recomputing costs about a first pass's
// residual sums.
inline constexpr double kKeepBudget = 1073741824.0;
// Bytes a step's chunks and work spaces may take beyond one of each: eight
// chunks per thread on the usual shares, whatever the thread count.
inline constexpr double kStepBudget = 128.0 * 1024 * 1024;
// Elements of the chunks' sums a thread adds up at least when a step is added
// to the total: enough to pay for handing the range to a thread.
inline constexpr std::size_t kSumRange = 256;

// Draws' arrays (slab.h).
// Bytes per chunk of a slab; an array of more than a quarter of that gets a chunk of its own.
inline constexpr std::size_t kSlabChunkBytes = std::size_t{64} << 10;

// Setup (setup.h).
// Values per range of a copy spread over the threads: a smaller copy is
// quicker on the calling thread than waking the workers.
inline constexpr std::size_t kCopyValues = 64 * 1024;

}  // namespace warpmc
