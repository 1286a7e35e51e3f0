// The engine's tuning constants: sizes and thresholds that shape how the work
// is cut and scheduled, never what it computes (the results are the same bits
// for any values). Each has its reason in one line; how a value was measured
// belongs in the commit that set it and in the benchmark's notes.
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

// Draws' arrays (slab.h).
// Bytes per chunk of a slab; an array of more than a quarter of that gets a chunk of its own.
inline constexpr std::size_t kSlabChunkBytes = std::size_t{64} << 10;

// Setup (setup.h).
// Values per range of a copy spread over the threads: a smaller copy is
// quicker on the calling thread than waking the workers.
inline constexpr std::size_t kCopyValues = 64 * 1024;

}  // namespace warpmc
