// The fast lane kernels of every instruction set this processor runs against
// the reference kernels of the same prototypes: the same bits for every lane,
// on random values of mixed magnitudes and signs (subnormals, infinities and
// NaNs among them), every spline order the fast projection specialises and one
// it does not, and runs with gaps between them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/kernels/lanes.h"
#include "engine/kernels/reference.h"

namespace {

using warpmc::Isa;
using warpmc::kGroupDraws;
using warpmc::kLanes;
using warpmc::LaneKernels;

// The kernel sets that run here, each with its name for the messages.
std::vector<std::pair<std::string, const LaneKernels*>> kernel_sets()
{
    std::vector<std::pair<std::string, const LaneKernels*>> sets;
    for (const auto& [isa, name] : {std::pair{Isa::baseline, "baseline"}, std::pair{Isa::avx2, "avx2"},
                                    std::pair{Isa::avx512, "avx512"}})
        if (const LaneKernels* k = warpmc::lane_kernels_for(isa)) sets.emplace_back(name, k);
    return sets;
}

class Values {
public:
    explicit Values(std::uint64_t seed) : rng_(seed) {}

    // Mostly ordinary numbers over many binades; now and then a special value.
    double next()
    {
        const int kind = std::uniform_int_distribution<int>(0, 99)(rng_);
        if (kind == 0) return std::numeric_limits<double>::denorm_min() * 3;
        if (kind == 1) return -std::numeric_limits<double>::infinity();
        if (kind == 2) return std::numeric_limits<double>::quiet_NaN();
        const double m = std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
        return std::ldexp(m, std::uniform_int_distribution<int>(-30, 30)(rng_));
    }
    std::vector<double> vec(std::size_t n)
    {
        std::vector<double> v(n);
        for (double& x : v) x = next();
        return v;
    }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::mt19937_64 rng_;
};

// The same bits, or NaN on both sides: which NaN payload and sign survive an
// operation on two NaNs depends on the operand order the compiler picks for a
// commutative operation, and IEEE leaves it open.
void expect_same_bits(const std::vector<double>& fast, const std::vector<double>& ref, const std::string& what)
{
    ASSERT_EQ(fast.size(), ref.size()) << what;
    for (std::size_t i = 0; i < fast.size(); ++i)
        ASSERT_TRUE((std::isnan(fast[i]) && std::isnan(ref[i])) || std::memcmp(&fast[i], &ref[i], sizeof(double)) == 0)
            << what << ": element " << i / kLanes << ", lane " << i % kLanes << ": " << fast[i] << " vs " << ref[i];
}

// Every set the processor runs has a table, the baseline always, and the
// entry points use the process's own.
TEST(LaneKernels, TheProcessRunsTheWidestSetItHas)
{
    ASSERT_NE(warpmc::lane_kernels_for(Isa::baseline), nullptr);
    EXPECT_EQ(&warpmc::lane_kernels(), warpmc::lane_kernels_for(warpmc::process_isa()));
    for (Isa wider : {Isa::avx2, Isa::avx512}) {
        if (warpmc::isa_available(wider)) {
            EXPECT_GE(static_cast<int>(warpmc::process_isa()), static_cast<int>(wider));
        }
    }
}

TEST(LaneKernels, WeightedSumsEqualTheReference)
{
    for (const auto& [set, k] : kernel_sets()) {
        for (int n : {0, 1, 3, 17}) {
            Values r(100 + static_cast<std::uint64_t>(n));
            const std::size_t size = static_cast<std::size_t>(n) * kLanes;
            const std::vector<double> P0 = r.vec(size), a = r.vec(size), lanes = r.vec(size), omega = r.vec(kLanes);
            const double invM = 1.0 / 7.0, s = r.next();
            const std::string tag = " (" + set + ") n = " + std::to_string(n);

            std::vector<double> fast = P0, ref = P0;
            k->add_weighted(fast.data(), a.data(), n, omega.data(), invM);
            warpmc::reference::add_weighted(ref.data(), a.data(), n, omega.data(), invM);
            expect_same_bits(fast, ref, "add_weighted" + tag);

            fast = ref = P0;
            k->add_weighted_lanes(fast.data(), lanes.data(), n, omega.data(), invM);
            warpmc::reference::add_weighted_lanes(ref.data(), lanes.data(), n, omega.data(), invM);
            expect_same_bits(fast, ref, "add_weighted_lanes" + tag);

            fast = ref = P0;
            k->add_scaled_weighted_lanes(fast.data(), s, lanes.data(), n, omega.data(), invM);
            warpmc::reference::add_scaled_weighted_lanes(ref.data(), s, lanes.data(), n, omega.data(), invM);
            expect_same_bits(fast, ref, "add_scaled_weighted_lanes" + tag);

            fast = ref = P0;
            k->scale_lanes(fast.data(), n, omega.data());
            warpmc::reference::scale_lanes(ref.data(), n, omega.data());
            expect_same_bits(fast, ref, "scale_lanes" + tag);
        }
    }
}

// A group of draws' terms added in one pass over the elements: each element as
// the one-draw kernels, draw after draw, leave it.
TEST(LaneKernels, GroupsOfDrawsEqualTheOneDrawKernels)
{
    for (const auto& [set, k] : kernel_sets()) {
        for (int n : {1, 3, 17}) {
            for (int g = 1; g <= kGroupDraws; ++g) {
                Values r(300 + static_cast<std::uint64_t>(n * 8 + g));
                const std::size_t size = static_cast<std::size_t>(n) * kLanes;
                const std::vector<double> P0 = r.vec(size);
                std::vector<std::vector<double>> a, lanes, omega;
                std::vector<double> s;
                const double* ap[kGroupDraws];
                const double* lp[kGroupDraws];
                const double* wp[kGroupDraws];
                for (int q = 0; q < g; ++q) {
                    a.push_back(r.vec(static_cast<std::size_t>(n)));
                    lanes.push_back(r.vec(size));
                    omega.push_back(r.vec(kLanes));
                    s.push_back(r.next());
                }
                for (int q = 0; q < g; ++q) ap[q] = a[q].data(), lp[q] = lanes[q].data(), wp[q] = omega[q].data();
                const double invM = 1.0 / 3.0;
                const std::string tag = " (" + set + ") n = " + std::to_string(n) + ", " + std::to_string(g) + " draws";

                std::vector<double> fast = P0, ref = P0;
                k->add_weighted_draws(fast.data(), ap, n, wp, g, invM);
                for (int q = 0; q < g; ++q) warpmc::reference::add_weighted(ref.data(), ap[q], n, wp[q], invM);
                expect_same_bits(fast, ref, "add_weighted_draws" + tag);

                fast = ref = P0;
                k->add_weighted_lanes_draws(fast.data(), lp, n, wp, g, invM);
                for (int q = 0; q < g; ++q) warpmc::reference::add_weighted_lanes(ref.data(), lp[q], n, wp[q], invM);
                expect_same_bits(fast, ref, "add_weighted_lanes_draws" + tag);

                fast = ref = P0;
                k->add_scaled_weighted_lanes_draws(fast.data(), s.data(), lp, n, wp, g, invM);
                for (int q = 0; q < g; ++q)
                    warpmc::reference::add_scaled_weighted_lanes(ref.data(), s[q], lp[q], n, wp[q], invM);
                expect_same_bits(fast, ref, "add_scaled_weighted_lanes_draws" + tag);
            }
        }
    }
}

TEST(LaneKernels, ResidualSumsEqualTheReference)
{
    for (const auto& [set, k] : kernel_sets()) {
        for (int n : {0, 1, 2, 5, 40}) {
            Values r(200 + static_cast<std::uint64_t>(n));
            const std::vector<double> values = r.vec(static_cast<std::size_t>(n) * kLanes);
            std::vector<std::vector<double>> mu(kGroupDraws);
            for (auto& m : mu) m = r.vec(static_cast<std::size_t>(n));
            const std::string tag = " (" + set + ") n = " + std::to_string(n);
            std::vector<double> fa(kLanes), ra(kLanes);
            k->lane_rss(values.data(), mu[0].data(), n, fa.data());
            warpmc::reference::lane_rss(values.data(), mu[0].data(), n, ra.data());
            expect_same_bits(fa, ra, "lane_rss" + tag);
            // Each of g chains side by side as the one-draw kernel forms it.
            for (int g = 1; g <= kGroupDraws; ++g) {
                std::vector<std::vector<double>> fast(g, std::vector<double>(kLanes));
                const double* mp[kGroupDraws];
                double* fp[kGroupDraws];
                for (int q = 0; q < g; ++q) {
                    mp[q] = mu[q].data();
                    fp[q] = fast[q].data();
                }
                k->lane_rss_draws(values.data(), mp, g, n, fp);
                for (int q = 0; q < g; ++q) {
                    warpmc::reference::lane_rss(values.data(), mp[q], n, ra.data());
                    expect_same_bits(fast[q], ra, "lane_rss_draws" + tag + ", g = " + std::to_string(g));
                }
            }
        }
    }
}

// Over the points each lane's curve has: in every set and group size the
// reference's bits, which are lane_rss's over that curve's points alone; the
// values of the points a curve lacks (NaN, infinite, huge) never reach its sum.
TEST(LaneKernels, ResidualSumsOverPresentPointsEqualLaneRssOnThosePoints)
{
    for (const auto& [set, k] : kernel_sets()) {
        for (int n : {0, 1, 3, 40}) {
            Values r(300 + static_cast<std::uint64_t>(n));
            std::vector<double> values = r.vec(static_cast<std::size_t>(n) * kLanes);
            std::vector<double> has(values.size());
            std::vector<std::vector<double>> mu(kGroupDraws);
            for (auto& m : mu) m = r.vec(static_cast<std::size_t>(n));
            for (std::size_t e = 0; e < has.size(); ++e) {
                // Lane 0 has every point, lane 1 none, the others every third.
                const int l = static_cast<int>(e % kLanes), j = static_cast<int>(e / kLanes);
                has[e] = l == 0 || (l > 1 && (j + l) % 3 == 0) ? 1.0 : 0.0;
                if (has[e] == 0.0) values[e] = j % 3 == 0 ? std::nan("") : j % 3 == 1 ? HUGE_VAL : 1e300;
            }
            const std::string tag = " (" + set + ") n = " + std::to_string(n);
            for (int g = 1; g <= kGroupDraws; ++g) {
                std::vector<std::vector<double>> fast(g, std::vector<double>(kLanes)), one(g, std::vector<double>(kLanes));
                const double* mp[kGroupDraws];
                double* fp[kGroupDraws];
                for (int q = 0; q < g; ++q) {
                    mp[q] = mu[q].data();
                    fp[q] = fast[q].data();
                }
                k->lane_rss_present_draws(values.data(), has.data(), mp, g, n, fp);
                for (int q = 0; q < g; ++q) {
                    std::vector<double> ref(kLanes);
                    warpmc::reference::lane_rss_present(values.data(), has.data(), mp[q], n, ref.data());
                    expect_same_bits(fast[q], ref, "lane_rss_present_draws" + tag + ", g = " + std::to_string(g));
                    k->lane_rss_present(values.data(), has.data(), mp[q], n, one[q].data());
                    expect_same_bits(one[q], ref, "lane_rss_present" + tag);
                    // Each lane as lane_rss forms it on the lane's points alone.
                    for (int l = 0; l < kLanes; ++l) {
                        std::vector<double> own, own_mu;
                        for (int j = 0; j < n; ++j) {
                            if (has[static_cast<std::size_t>(j * kLanes + l)] == 0.0) continue;
                            for (int c = 0; c < kLanes; ++c) own.push_back(values[static_cast<std::size_t>(j * kLanes + l)]);
                            own_mu.push_back(mp[q][j]);
                        }
                        std::vector<double> want(kLanes);
                        warpmc::reference::lane_rss(own.data(), own_mu.data(), static_cast<int>(own_mu.size()), want.data());
                        expect_same_bits({ref[static_cast<std::size_t>(l)]}, {want[0]}, "lane " + std::to_string(l) + tag);
                    }
                }
            }
        }
    }
}

// The aggregated mode forms again with lane_rss the residual sums that the
// first pass formed with lane_rss_draws, and needs the same bits, a NaN's sign
// and payload included. Values NaN in half the lanes against mean curves NaN
// of the other sign at the same point (the other points ordinary): in every
// kernel set, every draw of every group size gets lane_rss's bits exactly.
TEST(LaneKernels, GroupedResidualSumsKeepTheOneDrawKernelsNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int n = 3;
    std::vector<double> values(static_cast<std::size_t>(n) * kLanes);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = 0.25 * static_cast<double>(k % 5) - 0.5;
    for (std::size_t l = 0; l < kLanes / 2; ++l) values[kLanes + l] = nan;
    const std::vector<std::vector<double>> mu(kGroupDraws, std::vector<double>{0.125, -nan, 1.5});
    for (const auto& [set, k] : kernel_sets()) {
        for (int g = 1; g <= kGroupDraws; ++g) {
            std::vector<std::vector<double>> fast(g, std::vector<double>(kLanes));
            const double* mp[kGroupDraws];
            double* fp[kGroupDraws];
            for (int q = 0; q < g; ++q) {
                mp[q] = mu[static_cast<std::size_t>(q)].data();
                fp[q] = fast[static_cast<std::size_t>(q)].data();
            }
            k->lane_rss_draws(values.data(), mp, g, n, fp);
            std::vector<double> one(kLanes);
            for (int q = 0; q < g; ++q) {
                k->lane_rss(values.data(), mp[q], n, one.data());
                EXPECT_EQ(std::memcmp(fast[static_cast<std::size_t>(q)].data(), one.data(), kLanes * sizeof(double)),
                          0)
                    << set << ", g = " << g << ", draw " << q;
                EXPECT_TRUE(std::isnan(one[0]) && std::isnan(one[kLanes - 1])) << set << ", g = " << g;
            }
        }
    }
}

// A band of `n` points in runs of random lengths, each run's first column at or
// after the previous one's, some points in no run (their rows are all zero).
warpmc::DesignBand random_band(Values& r, int order, int n, int Q)
{
    warpmc::DesignBand band;
    band.order = order;
    band.n = n;
    band.band = r.vec(static_cast<std::size_t>(n) * order);
    int first = 0;
    for (int j = 0; j < n;) {
        const int length = r.integer(1, 6);
        const int end = std::min(n, j + length);
        if (r.integer(0, 4) != 0) band.runs.push_back({j, end, first});
        first = std::min(Q - order, first + r.integer(0, 2));
        j = end;
    }
    return band;
}

TEST(LaneKernels, ProjectionsEqualTheReference)
{
    for (const auto& [set, k] : kernel_sets()) {
        for (int order = 1; order <= 8; ++order) {
            for (int nf : {1, 2, 3}) {
                Values r(300 + static_cast<std::uint64_t>(order * 10 + nf));
                const int n = 37, Q = order + 5;
                const warpmc::DesignBand band = random_band(r, order, n, Q);
                const std::vector<double> x = r.vec(static_cast<std::size_t>(n) * kLanes);
                const std::vector<double> f = r.vec(static_cast<std::size_t>(nf) * n);
                // Stale contents: the kernels clear their output first.
                const std::size_t size = static_cast<std::size_t>(nf) * Q * kLanes;
                std::vector<double> fast = r.vec(size), ref = r.vec(size);
                k->project_residuals(band, x.data(), f.data(), nf, Q, fast.data());
                warpmc::reference::project_residuals(band, x.data(), f.data(), nf, Q, ref.data());
                expect_same_bits(fast, ref, "project_residuals (" + set + "), order " + std::to_string(order) +
                                                ", nf " + std::to_string(nf));
                // A lane block with one curve, in lane 0.
                fast = r.vec(size);
                ref = r.vec(size);
                k->project_residuals_lane0(band, x.data(), f.data(), nf, Q, fast.data());
                warpmc::reference::project_residuals_lane0(band, x.data(), f.data(), nf, Q, ref.data());
                expect_same_bits(fast, ref, "project_residuals_lane0 (" + set + "), order " + std::to_string(order) +
                                                ", nf " + std::to_string(nf));
            }
        }
    }
}

// The design products of a draw: the band's Gram sums build on what G held,
// every order the fast kernel specialises and two it does not; f at points in
// no run keeps its stale values.
TEST(LaneKernels, DesignProductsEqualTheReference)
{
    for (const auto& [set, k] : kernel_sets()) {
        for (int order = 1; order <= 8; ++order) {
            for (int K : {0, 2}) {
                Values r(500 + static_cast<std::uint64_t>(order * 10 + K));
                const int n = 29, Q = order + 4;
                const warpmc::DesignBand band = random_band(r, order, n, Q);
                const std::vector<double> h = r.vec(static_cast<std::size_t>(K + 1) * Q);
                const std::vector<double> G0 = r.vec(static_cast<std::size_t>(Q) * order);
                const std::vector<double> f0 = r.vec(static_cast<std::size_t>(K + 1) * n);
                std::vector<double> fastG = G0, refG = G0, fastf = f0, reff = f0;
                k->gram_runs(band, h.data(), K, Q, fastG.data(), fastf.data());
                warpmc::reference::gram_runs(band, h.data(), K, Q, refG.data(), reff.data());
                const std::string tag = " (" + set + "), order " + std::to_string(order) + ", K " + std::to_string(K);
                expect_same_bits(fastG, refG, "gram_runs G" + tag);
                expect_same_bits(fastf, reff, "gram_runs f" + tag);
            }
        }
    }
}

// Curves on grids of their own: a lane block's entries, each with a design
// row that may be all zero, values where every lane may or may not have the
// point (and anything at all, NaN and infinities included, where it has
// not). Every set gives the reference's bits, and each lane's sums are what
// the shared-grid kernels give on that lane's points alone, in their order.
TEST(LaneKernels, MaskedSumsEqualTheReferenceAndEachLaneAlone)
{
    double every_bit;
    const std::uint64_t ones = ~std::uint64_t{0};
    std::memcpy(&every_bit, &ones, sizeof every_bit);
    for (const auto& [set, k] : kernel_sets()) {
        for (int order = 1; order <= 6; ++order) {
            for (int nf : {1, 2, 3}) {
                Values r(700 + static_cast<std::uint64_t>(order * 10 + nf));
                const int n = 41, kept_times = 23, rows = 17, Q = order + 5;
                std::vector<int> kept(n), row_of_kept(kept_times), first(rows);
                for (int& u : kept) u = r.integer(0, kept_times - 1);
                for (int& R : row_of_kept) R = r.integer(0, rows - 1);
                for (int& c : first) c = r.integer(0, 5) == 0 ? -1 : r.integer(0, Q - order);
                const std::vector<double> values = r.vec(static_cast<std::size_t>(rows) * order);
                const std::vector<double> x = r.vec(static_cast<std::size_t>(n) * kLanes);
                std::vector<double> mask(x.size());
                for (std::size_t p = 0; p < mask.size(); ++p) mask[p] = r.integer(0, 2) == 0 ? 0.0 : every_bit;
                for (int l = 0; l < kLanes; ++l) mask[static_cast<std::size_t>(l)] = l % 2 ? every_bit : 0.0;
                const std::vector<double> f = r.vec(static_cast<std::size_t>(nf) * kept_times);
                const std::vector<double> mu = r.vec(static_cast<std::size_t>(kept_times));
                const std::size_t psize = static_cast<std::size_t>(nf) * Q * kLanes;
                const std::size_t gsize = static_cast<std::size_t>(Q) * order * kLanes;
                // Stale contents: the kernel clears its outputs first.
                std::vector<double> fp = r.vec(psize), rp = r.vec(psize), fg = r.vec(gsize), rg = r.vec(gsize);
                k->masked_terms(kept.data(), n, row_of_kept.data(), first.data(), values.data(), order, x.data(),
                                mask.data(), f.data(), kept_times, nf, Q, fp.data(), fg.data());
                warpmc::reference::masked_terms(kept.data(), n, row_of_kept.data(), first.data(), values.data(),
                                                order, x.data(), mask.data(), f.data(), kept_times, nf, Q, rp.data(),
                                                rg.data());
                const std::string tag = " (" + set + "), order " + std::to_string(order) + ", nf " + std::to_string(nf);
                expect_same_bits(fp, rp, "masked_terms projections" + tag);
                expect_same_bits(fg, rg, "masked_terms G" + tag);
                std::vector<double> frss(kLanes), rrss(kLanes);
                k->masked_rss(kept.data(), n, x.data(), mask.data(), mu.data(), frss.data());
                warpmc::reference::masked_rss(kept.data(), n, x.data(), mask.data(), mu.data(), rrss.data());
                expect_same_bits(frss, rrss, "masked_rss" + tag);
                if (set != "baseline") continue;
                for (int l = 0; l < kLanes; ++l) {
                    // Lane l's points alone, in lane 0 of a shared-grid block,
                    // one run per point.
                    warpmc::DesignBand band;
                    band.order = order;
                    std::vector<double> xl, fl(static_cast<std::size_t>(nf) * n), mul;
                    std::vector<int> rows_l;
                    for (int e = 0; e < n; ++e) {
                        if (std::memcmp(&mask[static_cast<std::size_t>(e * kLanes + l)], &every_bit, 8) != 0)
                            continue;
                        const int u = kept[static_cast<std::size_t>(e)];
                        const int R = row_of_kept[static_cast<std::size_t>(u)];
                        const int j = band.n++;
                        band.band.insert(band.band.end(), values.begin() + R * order, values.begin() + (R + 1) * order);
                        if (first[static_cast<std::size_t>(R)] >= 0) band.runs.push_back({j, j + 1, first[static_cast<std::size_t>(R)]});
                        xl.push_back(x[static_cast<std::size_t>(e * kLanes + l)]);
                        xl.insert(xl.end(), kLanes - 1, 0.0);
                        mul.push_back(mu[static_cast<std::size_t>(u)]);
                        rows_l.push_back(u);
                    }
                    for (int q = 0; q < nf; ++q)
                        for (int j = 0; j < band.n; ++j)
                            fl[static_cast<std::size_t>(q * band.n + j)] =
                                f[static_cast<std::size_t>(q * kept_times + rows_l[static_cast<std::size_t>(j)])];
                    std::vector<double> alone(psize), G(static_cast<std::size_t>(Q) * order, 0.0), rss(kLanes);
                    warpmc::reference::project_residuals(band, xl.data(), fl.data(), nf, Q, alone.data());
                    std::vector<double> h(static_cast<std::size_t>(Q)), f0(static_cast<std::size_t>(band.n));
                    warpmc::reference::gram_runs(band, h.data(), 0, Q, G.data(), f0.data());
                    warpmc::reference::lane_rss(xl.data(), mul.data(), band.n, rss.data());
                    std::vector<double> got_p, want_p, got_g, want_g;
                    for (std::size_t e = 0; e < psize / kLanes; ++e) {
                        got_p.push_back(fp[e * kLanes + static_cast<std::size_t>(l)]);
                        want_p.push_back(alone[e * kLanes]);
                    }
                    for (std::size_t e = 0; e < G.size(); ++e) {
                        got_g.push_back(fg[e * kLanes + static_cast<std::size_t>(l)]);
                        want_g.push_back(G[e]);
                    }
                    const std::string lane = tag + ", lane " + std::to_string(l) + " alone";
                    expect_same_bits(got_p, want_p, "masked_terms projections" + lane);
                    expect_same_bits(got_g, want_g, "masked_terms G" + lane);
                    expect_same_bits({frss[static_cast<std::size_t>(l)]}, {rss[0]}, "masked_rss" + lane);
                }
            }
        }
    }
}

// The weighted sums over curves of the aggregated mode: one and several
// groups of four draws, one, two and three panels (the fast kernel takes
// panels two at a time where it can), no curves at all.
TEST(LaneKernels, WeightedCurveSumsEqualTheReference)
{
    for (const auto& [set, k] : kernel_sets()) {
        for (const auto& [rows, nc, panels] : {std::tuple{4, 5, 1}, std::tuple{8, 13, 2}, std::tuple{12, 3, 3},
                                               std::tuple{4, 0, 2}}) {
            Values r(700 + static_cast<std::uint64_t>(rows * 100 + nc * 10 + panels));
            const int np = panels * kLanes;
            const std::vector<double> wt = r.vec(static_cast<std::size_t>(rows) * nc);
            const std::vector<double> v = r.vec(static_cast<std::size_t>(nc) * np);
            std::vector<double> fast = r.vec(static_cast<std::size_t>(rows) * np), ref = fast;
            k->weighted_curve_sums(wt.data(), rows, nc, v.data(), np, fast.data());
            warpmc::reference::weighted_curve_sums(wt.data(), rows, nc, v.data(), np, ref.data());
            expect_same_bits(fast, ref,
                             "weighted_curve_sums (" + set + "), " + std::to_string(rows) + " draws, " +
                                 std::to_string(nc) + " curves, " + std::to_string(panels) + " panels");
        }
    }
}

}  // namespace
