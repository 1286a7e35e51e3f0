// Gateway of mcpercurve: checks the 20 inputs in their fixed order, creates the
// two three-dimensional outputs of its table (cores/modules.h) zero-filled
// (and, when asked for, the diagnostics as a third, with the second moment of
// v - muv as its field VVmc, so that one call gives every block of the pairs'
// posterior covariances) and runs compv on their data.
#include "host/gateway_inputs.h"
#include "host/host_call.h"
#include "cores/cores.h"
#include "cores/modules.h"

namespace warpmc {
namespace {

const host::ModuleInputs kInputs = {&kMcpercurve, "Zmc", "Wmc", "#Cols(Zmc) must be = #cols(Wmc).", true, false,
                                     false};

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const host::CheckedInputs c = host::check_inputs(nlhs, nrhs, prhs, host::InputSlots(kInputs));
    host::HostCall call(kMcpercurve.name);
    double* data[kMcpercurve.output_count];
    host::create_outputs(plhs, kMcpercurve, c.sizes(), data);
    DiagnosticsOutputs diagnostics;
    double* VVmc = nullptr;
    if (c.diagnostics) {
        const auto z = c.sizes();
        const host::FieldShape vv[] = {{"VVmc", 3, {z.pw, z.pw, z.N}}};
        host::create_diagnostics_output(&plhs[kMcpercurve.output_count], z.N, diagnostics, vv, 1, &VVmc);
    }
    host::require_finite_warping(c.model);
    call.run(
        [&](const RunOptions& o) {
            return compv(c.model, c.prior.Emc0, c.prior.Wmc0, data[0], data[1], o,
                         c.diagnostics ? &diagnostics : nullptr, c.prior.per_curve, VVmc);
        },
        "COMPV is returning an error flag.");
}

}  // namespace warpmc
