// What the pass driver (engine.h) and the aggregated mode's pass
// (aggregate.h) require of a core's parts, each requirement written once in
// the lists below: the trait that detects it, the check that enforces it when
// a core is compiled, and the message that names it and says what it is for.
//
// A draw source turns draw m (0 <= m < M) into the random effects. An
// accumulator says what is summed per curve and how each curve's sums become
// outputs. An aggregator (the aggregated mode's summed outputs) forms each
// draw's share of the outputs from the draw's aggregates over the curves.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/draw.h"
#include "engine/slab.h"
#include "engine/weights.h"

namespace warpmc {

// The per-curve sums of one lane block (kLanes curves, one per lane) in a pass.
struct LaneBlock {
    double* sums = nullptr;  // block_size() doubles, element e of lane l at e * kLanes + l
    int block = 0;           // curves block * kLanes ... on the lanes
    int thread = 0;          // the worker running it (0 .. threads - 1)
};

// One draw's weights on a lane block, each lane on its curve's scale.
struct LaneWeights {
    const double* omega = nullptr;  // kLanes weights
    const double* rss_x = nullptr;  // kLanes residual sums of squares, X and Y
    const double* rss_y = nullptr;
    double inv_m = 0.0;             // 1 / M
};

// Up to kGroupDraws consecutive draws for one lane block, in draw order, with
// their terms and weights.
template <class Stats>
struct DrawGroup {
    int count = 0;
    const Draw* draw[kGroupDraws] = {};
    const Stats* stats[kGroupDraws] = {};
    const double* terms[kGroupDraws] = {};
    const double* omega[kGroupDraws] = {};  // kLanes weights each
    const double* rss_x[kGroupDraws] = {};  // kLanes residual sums of squares each, X and Y
    const double* rss_y[kGroupDraws] = {};
    double inv_m = 0.0;
};

// One curve's sums after the last pass.
struct CurveSums {
    int curve = 0;                 // i, 0 <= i < N
    const double* sums = nullptr;  // its lane block's sums
    int lane = 0;                  // its lane there
};

struct DrawShare;      // engine/aggregate.h
struct EffectOutputs;  // engine/aggregate.h

// Each list holds (trait, what the part must offer and what for, the
// expression that must compile with T the part and S its Stats).
#define WARPMC_DRAW_SOURCE_NEEDS(X)                                                                               \
    X(has_make,                                                                                                   \
      "void make(int m, SlabArray<double>& w, SlabArray<double>& v) const (draw m's random effects, the vectors " \
      "already sized; called from several threads at once)",                                                     \
      std::declval<const T&>().make(0, std::declval<SlabArray<double>&>(), std::declval<SlabArray<double>&>()))

#define WARPMC_ACCUMULATOR_NEEDS(X)                                                                               \
    X(has_init, "void init(Stats&, Slab&) const (sizes a Stats once, its arrays in the slab)",                     \
      std::declval<const T&>().init(std::declval<S&>(), std::declval<Slab&>()))                                   \
    X(has_prepare, "void prepare(const Draw&, Stats&) const (per draw, in parallel across draws)",               \
      std::declval<const T&>().prepare(std::declval<const Draw&>(), std::declval<S&>()))                          \
    X(has_block_size, "std::size_t block_size() const (doubles of sums per lane block)",                         \
      static_cast<std::size_t>(std::declval<const T&>().block_size()))                                            \
    X(has_terms_size, "std::size_t terms_size() const (doubles of terms per draw and lane block)",               \
      static_cast<std::size_t>(std::declval<const T&>().terms_size()))                                            \
    X(has_terms,                                                                                                  \
      "void terms(int block, const Draw&, const Stats&, double* terms) const (what a draw gives each curve of "   \
      "lane block `block` before any weight; per draw and lane block, in any order, in parallel)",                \
      std::declval<const T&>().terms(0, std::declval<const Draw&>(), std::declval<const S&>(),                    \
                                     std::declval<double*>()))                                                    \
    X(has_accumulate,                                                                                             \
      "void accumulate(const LaneBlock&, const Draw&, const Stats&, const double* terms, const LaneWeights&) "    \
      "(per draw and lane block, in draw order, in parallel across lane blocks)",                                 \
      std::declval<T&>().accumulate(std::declval<const LaneBlock&>(), std::declval<const Draw&>(),                \
                                    std::declval<const S&>(), std::declval<const double*>(),                      \
                                    std::declval<const LaneWeights&>()))                                          \
    X(has_begin_finish, "void begin_finish() (once, before the curves are finished)",                             \
      std::declval<T&>().begin_finish())                                                                          \
    X(has_finish_curve,                                                                                           \
      "void finish_curve(const CurveSums&, const CurveResult&) (per curve, in curve order, once the draws are "   \
      "done)",                                                                                                    \
      std::declval<T&>().finish_curve(std::declval<const CurveSums&>(), std::declval<const CurveResult&>()))

// What an accumulator may offer: the driver uses each where it is there.
#define WARPMC_ACCUMULATOR_MAY_OFFER(X)                                                                           \
    X(has_accumulate_draws,                                                                                       \
      "void accumulate_draws(const LaneBlock&, const DrawGroup<Stats>&) (a group of consecutive draws at once, "  \
      "every element as accumulate draw by draw would leave it)",                                                 \
      std::declval<T&>().accumulate_draws(std::declval<const LaneBlock&>(), std::declval<const DrawGroup<S>&>())) \
    X(has_prefetch,                                                                                               \
      "void prefetch(const Draw&, const Stats&) const (asks the cache for what accumulating the draw reads)",     \
      std::declval<const T&>().prefetch(std::declval<const Draw&>(), std::declval<const S&>()))                   \
    X(has_finish_parts,                                                                                           \
      "int finish_parts() const and void finish_curve_part(int part, const CurveSums&, const CurveResult&) "      \
      "const (parts that write outputs of their own, each taking the curves in curve order, the parts in "        \
      "parallel)",                                                                                                \
      std::declval<const T&>().finish_parts(),                                                                    \
      std::declval<const T&>().finish_curve_part(0, std::declval<const CurveSums&>(),                             \
                                                 std::declval<const CurveResult&>()))

#define WARPMC_AGGREGATOR_NEEDS(X)                                                                                \
    X(has_agg_init, "void init(Stats&, Slab&) const (sizes a Stats once, its arrays in the slab)",                 \
      std::declval<const T&>().init(std::declval<S&>(), std::declval<Slab&>()))                                   \
    X(has_agg_prepare, "void prepare(const Draw&, Stats&) const (per draw, on several threads at once)",          \
      std::declval<const T&>().prepare(std::declval<const Draw&>(), std::declval<S&>()))                          \
    X(has_share_size, "std::size_t share_size() const (doubles of a draw's share)",                               \
      static_cast<std::size_t>(std::declval<const T&>().share_size()))                                            \
    X(has_scratch_size, "std::size_t scratch_size() const (doubles of work space for add_share)",                 \
      static_cast<std::size_t>(std::declval<const T&>().scratch_size()))                                          \
    X(has_add_share,                                                                                              \
      "void add_share(double* partial, const Draw&, const Stats&, const DrawShare&, double* scratch) const "      \
      "(partial += the draw's share; on several threads at once, each with its partial and scratch)",             \
      std::declval<const T&>().add_share(std::declval<double*>(), std::declval<const Draw&>(),                    \
                                         std::declval<const S&>(), std::declval<const DrawShare&>(),              \
                                         std::declval<double*>()))                                                \
    X(has_agg_finish, "void finish(const double* total) const (writes the summed outputs from the total)",        \
      std::declval<const T&>().finish(std::declval<const double*>()))                                             \
    X(has_finish_bytes, "std::size_t finish_bytes() const (bytes of work space that finish takes)",               \
      static_cast<std::size_t>(std::declval<const T&>().finish_bytes()))                                          \
    X(has_effects, "EffectOutputs effects() const (where the first pass writes its outputs)",                     \
      std::declval<const T&>().effects())

namespace contract {

// A part's Stats, or a stand-in where it has none (has_stats then fails).
struct NoStats {};
template <class T, class = void>
struct stats_of {
    using type = NoStats;
};
template <class T>
struct stats_of<T, std::void_t<typename T::Stats>> {
    using type = typename T::Stats;
};

template <class T, class = void>
struct has_stats : std::false_type {};
template <class T>
struct has_stats<T, std::void_t<typename T::Stats>> : std::is_default_constructible<typename T::Stats> {};

#define WARPMC_CONTRACT_TRAIT(NAME, MESSAGE, ...)                                                     \
    template <class T, class S, class = void>                                                         \
    struct NAME##_in : std::false_type {};                                                            \
    template <class T, class S>                                                                       \
    struct NAME##_in<T, S, std::void_t<decltype(__VA_ARGS__)>> : std::true_type {};                   \
    template <class T>                                                                                \
    using NAME = NAME##_in<T, typename stats_of<T>::type>;
WARPMC_DRAW_SOURCE_NEEDS(WARPMC_CONTRACT_TRAIT)
WARPMC_ACCUMULATOR_NEEDS(WARPMC_CONTRACT_TRAIT)
WARPMC_ACCUMULATOR_MAY_OFFER(WARPMC_CONTRACT_TRAIT)
WARPMC_AGGREGATOR_NEEDS(WARPMC_CONTRACT_TRAIT)
#undef WARPMC_CONTRACT_TRAIT

}  // namespace contract

// The checks, with a message that names what is missing; the drivers
// instantiate them for every core.
#define WARPMC_CONTRACT_CHECK(NAME, MESSAGE, ...) static_assert(contract::NAME<T>::value, WARPMC_PART_NEEDS MESSAGE);

template <class T>
constexpr bool check_draw_source()
{
#define WARPMC_PART_NEEDS "a draw source needs: "
    WARPMC_DRAW_SOURCE_NEEDS(WARPMC_CONTRACT_CHECK)
#undef WARPMC_PART_NEEDS
    return true;
}

template <class T>
constexpr bool check_accumulator()
{
    static_assert(contract::has_stats<T>::value,
                  "an accumulator needs a default-constructible member type Stats (what one draw gives every curve)");
#define WARPMC_PART_NEEDS "an accumulator needs: "
    WARPMC_ACCUMULATOR_NEEDS(WARPMC_CONTRACT_CHECK)
#undef WARPMC_PART_NEEDS
    return true;
}

template <class T>
constexpr bool check_aggregator()
{
    static_assert(contract::has_stats<T>::value,
                  "an aggregator needs a default-constructible member type Stats (what one draw gives every curve)");
#define WARPMC_PART_NEEDS "an aggregator needs: "
    WARPMC_AGGREGATOR_NEEDS(WARPMC_CONTRACT_CHECK)
#undef WARPMC_PART_NEEDS
    return true;
}

#undef WARPMC_CONTRACT_CHECK

}  // namespace warpmc
