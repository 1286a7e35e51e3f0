// The facts of each module, written once: its input count, and its outputs in
// order with their names, shapes, whether each is a sum over the curves or
// holds one slice per curve, and where the core writes it. The gateways, the
// tests, the fuzzers and the benchmark read them from here.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>

#include "cores/cores.h"

namespace warpmc {

// The sizes an output's shape is made of (One: a dimension of 1).
enum class Dim : unsigned char { One, N, pe, pw, QX, QT, KX, KY };

// The sizes of one call.
struct ModuleSizes {
    std::size_t N = 0, pe = 0, pw = 0, QX = 0, QT = 0, KX = 0, KY = 0;

    static ModuleSizes of(const CurveModel& m)
    {
        auto z = [](int v) { return static_cast<std::size_t>(v); };
        return {z(m.N), z(m.pe()), z(m.pw()), z(m.x.Q), z(m.y.Q), z(m.x.K), z(m.y.K)};
    }
    std::size_t operator[](Dim d) const
    {
        switch (d) {
        case Dim::One: return 1;
        case Dim::N: return N;
        case Dim::pe: return pe;
        case Dim::pw: return pw;
        case Dim::QX: return QX;
        case Dim::QT: return QT;
        case Dim::KX: return KX;
        case Dim::KY: return KY;
        }
        return 0;
    }
};

// A sum over the curves (a run split over curves adds the parts' values) or
// one slice per curve (the parts' slices are stacked in curve order).
enum class OutputKind : unsigned char { SumOverCurves, PerCurve };

struct OutputSpec {
    const char* name;
    Dim rows, cols, depth;          // depth One and three_d false: a matrix
    bool three_d;                   // created as a three-dimensional array, whatever its depth
    OutputKind kind;
    double* SumsOutputs::*field;    // where compsums and compsums0 write it; null for compv's outputs

    std::size_t elements(const ModuleSizes& s) const { return s[rows] * s[cols] * s[depth]; }
};

struct ModuleTable {
    const char* name;
    int inputs;
    const OutputSpec* outputs;  // in the module's order
    int output_count;
};

namespace module_detail {

using D = Dim;
constexpr OutputKind kSum = OutputKind::SumOverCurves;
constexpr OutputKind kCurve = OutputKind::PerCurve;
using S = SumsOutputs;

// Each output of the sums cores: name, rows, cols, depth, three-dimensional, kind, field.
inline constexpr OutputSpec kSumWW{"SumWW", D::pe, D::pe, D::One, false, kSum, &S::SumWW};
inline constexpr OutputSpec kSumQW{"SumQW", D::One, D::One, D::One, false, kSum, &S::SumQW};
inline constexpr OutputSpec kSumEE{"SumEE", D::pw, D::One, D::One, false, kSum, &S::SumEE};
inline constexpr OutputSpec kSumVW{"SumVW", D::pw, D::pe, D::One, false, kSum, &S::SumVW};
inline constexpr OutputSpec kSumBBx{"SumBBx", D::QX, D::QX, D::One, false, kSum, &S::SumBBx};
inline constexpr OutputSpec kSumBRx{"SumBRx", D::QX, D::One, D::One, false, kSum, &S::SumBRx};
inline constexpr OutputSpec kSumRSSx{"SumRSSx", D::One, D::One, D::One, false, kSum, &S::SumRSSx};
inline constexpr OutputSpec kSumBBZx{"SumBBZx", D::QX, D::QX, D::KX, true, kSum, &S::SumBBZx};
inline constexpr OutputSpec kSumBRZx{"SumBRZx", D::QX, D::KX, D::One, false, kSum, &S::SumBRZx};
inline constexpr OutputSpec kSumBBy{"SumBBy", D::QT, D::QT, D::One, false, kSum, &S::SumBBy};
inline constexpr OutputSpec kSumBRy{"SumBRy", D::QT, D::One, D::One, false, kSum, &S::SumBRy};
inline constexpr OutputSpec kSumRSSy{"SumRSSy", D::One, D::One, D::One, false, kSum, &S::SumRSSy};
inline constexpr OutputSpec kSumBBZy{"SumBBZy", D::QT, D::QT, D::KY, true, kSum, &S::SumBBZy};
inline constexpr OutputSpec kSumBRZy{"SumBRZy", D::QT, D::KY, D::One, false, kSum, &S::SumBRZy};
inline constexpr OutputSpec kLik{"Lik", D::N, D::One, D::One, false, kCurve, &S::Lik};
inline constexpr OutputSpec kEw{"Ew", D::N, D::pe, D::One, false, kCurve, &S::Ew};
inline constexpr OutputSpec kEv{"Ev", D::N, D::pw, D::One, false, kCurve, &S::Ev};

// The outputs of mcsums_full and mcsums_base, in their orders.
inline constexpr OutputSpec kFull[] = {kSumWW,  kSumQW,  kSumEE,   kSumVW,   kSumBBx,  kSumBRx,
                                       kSumRSSx, kSumBBZx, kSumBRZx, kSumBBy, kSumBRy, kSumRSSy,
                                       kSumBBZy, kSumBRZy, kLik,    kEw,     kEv};
inline constexpr OutputSpec kBase[] = {kSumWW, kSumEE,  kSumVW,   kSumBBx, kSumBRx, kSumRSSx,
                                       kSumBBy, kSumBRy, kSumRSSy, kLik,    kEw,     kEv};

// The outputs of mcpercurve.
inline constexpr OutputSpec kPerCurve[] = {
    {"ZZmc", D::pe, D::pe, D::N, true, kCurve, nullptr},
    {"WZmc", D::pw, D::pe, D::N, true, kCurve, nullptr},
};

}  // namespace module_detail

// The outputs' counts follow from the lists: an output added to a list counts.
inline constexpr ModuleTable kMcsumsFull = {"mcsums_full", 26, module_detail::kFull,
                                            static_cast<int>(std::size(module_detail::kFull))};
inline constexpr ModuleTable kMcsumsBase = {"mcsums_base", 24, module_detail::kBase,
                                            static_cast<int>(std::size(module_detail::kBase))};
inline constexpr ModuleTable kMcpercurve = {"mcpercurve", 20, module_detail::kPerCurve,
                                            static_cast<int>(std::size(module_detail::kPerCurve))};

// The three modules, in this order everywhere (0 mcsums_full, 1 mcsums_base,
// 2 mcpercurve).
inline constexpr const ModuleTable* kModules[] = {&kMcsumsFull, &kMcsumsBase, &kMcpercurve};

// The cores' outputs at the given addresses, one per output of the table.
inline SumsOutputs sums_outputs(const ModuleTable& module, double* const* data)
{
    SumsOutputs out;
    for (int k = 0; k < module.output_count; ++k)
        if (module.outputs[k].field) out.*(module.outputs[k].field) = data[k];
    return out;
}

// The position of the output `name` in the module's order, or -1.
inline int output_index(const ModuleTable& module, const char* name)
{
    for (int k = 0; k < module.output_count; ++k)
        if (std::strcmp(module.outputs[k].name, name) == 0) return k;
    return -1;
}

}  // namespace warpmc
