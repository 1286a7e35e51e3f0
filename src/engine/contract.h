// What the pass driver (engine.h) requires of a core's two parts, checked when
// a core is compiled.
//
// A draw source turns draw m (0 <= m < M) into the random effects w (pe) and
// v (pw), the vectors already sized; it is called from several threads at once:
//   void make(int m, SlabArray<double>& w, SlabArray<double>& v) const;
//
// An accumulator says what is summed per curve and how each curve's sums
// become outputs:
//   struct Stats;                          what one draw gives every curve alike
//   void init(Stats&, Slab&) const;        sizes a Stats once, its arrays in the slab
//   void prepare(const Draw&, Stats&) const;    per draw, in parallel across draws
//   std::size_t block_size() const;        doubles of per-curve sums per lane block
//   std::size_t terms_size() const;        doubles of per-curve terms per draw and lane block
//   void terms(int block, const Draw&, const Stats&, double* terms) const;
//                                          what a draw gives each curve of lane block
//                                          `block` before any weight (its projections):
//                                          per draw and lane block, in any order, in
//                                          parallel across draws and lane blocks
//   void accumulate(const LaneBlock&, const Draw&, const Stats&, const double* terms,
//                   const LaneWeights&);   per draw and lane block, in draw order,
//                                          in parallel across lane blocks
// and may offer, so that a lane block's sums are read and written once for
// several draws:
//   void accumulate_draws(const LaneBlock&, const DrawGroup<Stats>&);
//                                          the same for a group of consecutive draws:
//                                          every element as `accumulate` draw by draw
//                                          would leave it
//   void prefetch(const Draw&, const Stats&) const;
//                                          asks the cache for what accumulating the
//                                          draw will read (another thread prepared it)
// and must offer, for the per-curve results once the draws are done:
//   void begin_finish();                   once, before the curves are finished
//   void finish_curve(const CurveSums&, const CurveResult&);   per curve, in curve order
// and may offer, so that the curves are finished in parallel:
//   int finish_parts() const;
//   void finish_curve_part(int part, const CurveSums&, const CurveResult&) const;
//                                          parts that write outputs of their own: each
//                                          part takes the curves in curve order, the
//                                          parts in parallel, every output as
//                                          finish_curve would leave it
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

namespace contract {

template <class T, class = void>
struct has_make : std::false_type {};
template <class T>
struct has_make<T, std::void_t<decltype(std::declval<const T&>().make(0, std::declval<SlabArray<double>&>(),
                                                                          std::declval<SlabArray<double>&>()))>>
    : std::true_type {};

template <class T, class = void>
struct has_stats : std::false_type {};
template <class T>
struct has_stats<T, std::void_t<typename T::Stats>> : std::is_default_constructible<typename T::Stats> {};

template <class T, class = void>
struct has_init : std::false_type {};
template <class T>
struct has_init<T, std::void_t<decltype(std::declval<const T&>().init(std::declval<typename T::Stats&>(),
                                                                                      std::declval<Slab&>()))>>
    : std::true_type {};

template <class T, class = void>
struct has_prepare : std::false_type {};
template <class T>
struct has_prepare<T, std::void_t<decltype(std::declval<const T&>().prepare(
                          std::declval<const Draw&>(), std::declval<typename T::Stats&>()))>> : std::true_type {};

template <class T, class = void>
struct has_block_size : std::false_type {};
template <class T>
struct has_block_size<T, std::void_t<decltype(std::declval<const T&>().block_size())>>
    : std::is_convertible<decltype(std::declval<const T&>().block_size()), std::size_t> {};

template <class T, class = void>
struct has_terms_size : std::false_type {};
template <class T>
struct has_terms_size<T, std::void_t<decltype(std::declval<const T&>().terms_size())>>
    : std::is_convertible<decltype(std::declval<const T&>().terms_size()), std::size_t> {};

template <class T, class = void>
struct has_terms : std::false_type {};
template <class T>
struct has_terms<T, std::void_t<decltype(std::declval<const T&>().terms(
                        0, std::declval<const Draw&>(), std::declval<const typename T::Stats&>(),
                        std::declval<double*>()))>> : std::true_type {};

template <class T, class = void>
struct has_accumulate : std::false_type {};
template <class T>
struct has_accumulate<T, std::void_t<decltype(std::declval<T&>().accumulate(
                             std::declval<const LaneBlock&>(), std::declval<const Draw&>(),
                             std::declval<const typename T::Stats&>(), std::declval<const double*>(),
                             std::declval<const LaneWeights&>()))>> : std::true_type {};

template <class T, class = void>
struct has_accumulate_draws : std::false_type {};
template <class T>
struct has_accumulate_draws<T, std::void_t<decltype(std::declval<T&>().accumulate_draws(
                                   std::declval<const LaneBlock&>(),
                                   std::declval<const DrawGroup<typename T::Stats>&>()))>> : std::true_type {};

template <class T, class = void>
struct has_finish_parts : std::false_type {};
template <class T>
struct has_finish_parts<T, std::void_t<decltype(std::declval<const T&>().finish_parts()),
                                       decltype(std::declval<const T&>().finish_curve_part(
                                           0, std::declval<const CurveSums&>(), std::declval<const CurveResult&>()))>>
    : std::true_type {};

template <class T, class = void>
struct has_prefetch : std::false_type {};
template <class T>
struct has_prefetch<T, std::void_t<decltype(std::declval<const T&>().prefetch(
                           std::declval<const Draw&>(), std::declval<const typename T::Stats&>()))>>
    : std::true_type {};

template <class T, class = void>
struct has_begin_finish : std::false_type {};
template <class T>
struct has_begin_finish<T, std::void_t<decltype(std::declval<T&>().begin_finish())>> : std::true_type {};

template <class T, class = void>
struct has_finish_curve : std::false_type {};
template <class T>
struct has_finish_curve<T, std::void_t<decltype(std::declval<T&>().finish_curve(std::declval<const CurveSums&>(),
                                                                                 std::declval<const CurveResult&>()))>>
    : std::true_type {};

}  // namespace contract

// Compile-time checks with a message that names what is missing; the driver
// instantiates them for every core.
template <class DrawSource>
constexpr bool check_draw_source()
{
    static_assert(contract::has_make<DrawSource>::value,
                  "a draw source needs: void make(int m, SlabArray<double>& w, SlabArray<double>& v) const");
    return true;
}

template <class Accumulator>
constexpr bool check_accumulator()
{
    static_assert(contract::has_stats<Accumulator>::value,
                  "an accumulator needs a default-constructible member type Stats (what one draw gives every curve)");
    if constexpr (contract::has_stats<Accumulator>::value) {
        static_assert(contract::has_init<Accumulator>::value, "an accumulator needs: void init(Stats&, Slab&) const");
        static_assert(contract::has_prepare<Accumulator>::value,
                      "an accumulator needs: void prepare(const Draw&, Stats&) const");
        static_assert(contract::has_terms<Accumulator>::value,
                      "an accumulator needs: void terms(int block, const Draw&, const Stats&, double* terms) const");
        static_assert(contract::has_accumulate<Accumulator>::value,
                      "an accumulator needs: void accumulate(const LaneBlock&, const Draw&, const Stats&, "
                      "const double* terms, const LaneWeights&)");
    }
    static_assert(contract::has_terms_size<Accumulator>::value,
                  "an accumulator needs: std::size_t terms_size() const (doubles of terms per draw and lane block)");
    static_assert(contract::has_block_size<Accumulator>::value,
                  "an accumulator needs: std::size_t block_size() const (doubles of sums per lane block)");
    static_assert(contract::has_begin_finish<Accumulator>::value, "an accumulator needs: void begin_finish()");
    static_assert(contract::has_finish_curve<Accumulator>::value,
                  "an accumulator needs: void finish_curve(const CurveSums&, const CurveResult&)");
    return true;
}

}  // namespace warpmc
