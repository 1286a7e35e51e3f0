// The input checks the three gateways share. Their argument lists have the
// same layout in the same order (curves and grids, the two draw matrices, the
// mean coefficients, optionally the amplitude components, the variances,
// optionally the prior matrices, the reference knots), so one routine checks
// any of them, in that order, with each module's messages.
#pragma once

#include <cstddef>

#include "host/arguments.h"
#include "cores/cores.h"
#include "cores/modules.h"

namespace warpmc::host {

// What distinguishes one module's argument list from another's.
// (The counts of inputs and outputs come from the module's table.)
struct ModuleInputs {
    const ModuleTable* table;
    const char* draws_x;         // names of the two draw matrices: Emc0 and Wmc0, or Zmc and Wmc
    const char* draws_y;
    const char* draws_message;   // "#Cols(Emc0) must be = #cols(Wmc0)."
    bool components;             // takes Cx and Cy after MY
    bool prior;                  // takes A, Sw, sqSw, invSw, Se and sqSe after S2Y
    bool reads_invSw;            // the core reads invSw's values
};

// Where a module's inputs sit in its argument list; -1 marks an input the
// module does not take. Every list runs S, T, X, Y, RNGS, RNGT, NKSV, NKTV,
// ORSV, ORTV, the two draw matrices, MX, MY, [Cx, Cy], S2X, S2Y, [A, Sw, sqSw,
// invSw, Se, sqSe], TAUX0, TAUY0.
struct InputSlots {
    explicit InputSlots(const ModuleInputs& module);

    ModuleInputs module;
    int S = 0, T = 1, X = 2, Y = 3, RNGS = 4, RNGT = 5, NKSV = 6, NKTV = 7, ORSV = 8, ORTV = 9;
    int draws_x = 10, draws_y = 11;
    int MX = 12, MY = 13;
    int Cx = -1, Cy = -1;
    int S2X = -1, S2Y = -1;
    int A = -1, Sw = -1, sqSw = -1, invSw = -1, Se = -1, sqSe = -1;
    int TAUX0 = -1, TAUY0 = -1;
    int LogR = -1;               // the optional last input, after TAUY0
    const char* names[27] = {};  // the name of each input, for the messages
};

struct CheckedInputs {
    CurveModel model;
    PriorDraws prior;                 // the draw matrices and, if taken, the prior matrices
    int pe = 0, pw = 0;
    bool diagnostics = false;         // the caller asked for the optional last output

    // The sizes the outputs' shapes are made of (pe and pw: the draw matrices' rows).
    ModuleSizes sizes() const
    {
        ModuleSizes z = ModuleSizes::of(model);
        z.pe = static_cast<std::size_t>(pe);
        z.pw = static_cast<std::size_t>(pw);
        return z;
    }
};

// Runs every check in order and throws CallError with the first failing
// check's message; returns the sizes and data of a well-formed call. A module
// returns its outputs and, when asked for one more, the diagnostics: fewer
// outputs fail with the module's message, more with one that gives the counts.
// It takes its inputs and, optionally, one more: LogR, the log importance
// ratios (M x N, or M x 1 with shared draws; no NaN, no +Inf). The two draw
// arrays are matrices (draws shared by the pairs) or both three-dimensional
// with one page per pair (draws of each pair's own).
CheckedInputs check_inputs(int nlhs, int nrhs, const mxArray* const* prhs, const InputSlots& slots);

// Refuses ranges and reference knots that are not finite numbers (naming the
// input and the entry), then reference knots whose warping coordinates (their
// Jupp coordinates) are infinite: two tied knots, or a spacing so much smaller than the next one
// that their ratio overflows or underflows. Every draw would then warp through
// knots that are not numbers and its sums be lost. Runs after the outputs
// exist, just before the core, and refuses only what the core's own knot checks
// would let through (those still end the call with the core's flag and line).
void require_finite_warping(const CurveModel& model);

// Creates the module's outputs zero-filled, in order, with the shapes of its
// table for these sizes, after checking that they fit in memory, and returns
// their data addresses in `data` (one per output of the table).
void create_outputs(mxArray* plhs[], const ModuleTable& module, const ModuleSizes& sizes, double** data);

// A field of a struct output: a double array of up to four dimensions, or a
// logical column.
struct FieldShape {
    const char* name;
    int ndims;  // 2 to 4
    std::size_t dims[4];
    bool logical = false;
};

// Creates the 1 x 1 struct output in *slot with the fields in order (at most
// 16), each zero-filled, after checking that they fit in memory, and returns
// their data addresses in `data` (unsigned char for a logical field).
void create_struct_output(mxArray** slot, const FieldShape* fields, int count, void** data);

// The diagnostics output of every module: its fields, then up to 4 more of
// the module's own (`extra`), created in *slot; the diagnostics' addresses go
// to `out`, the extra fields' to `extra_data`.
void create_diagnostics_output(mxArray** slot, std::size_t N, DiagnosticsOutputs& out, const FieldShape* extra = nullptr,
                               int extra_count = 0, double** extra_data = nullptr);

}  // namespace warpmc::host
