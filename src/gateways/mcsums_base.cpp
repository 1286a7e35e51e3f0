// Gateway of mcsums_base: checks the 24 inputs in their fixed order, creates the
// 12 outputs of its table (cores/modules.h) zero-filled (and, when asked for,
// the diagnostics as a 13th) and runs compsums0 on their data.
#include "host/gateway_inputs.h"
#include "host/host_call.h"
#include "cores/cores.h"
#include "cores/modules.h"

namespace warpmc {
namespace {

const host::ModuleInputs kInputs = {&kMcsumsBase, "Emc0", "Wmc0", "#Cols(Emc0) must be = #cols(Wmc0).", false, true,
                                     false};

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const host::CheckedInputs c = host::check_inputs(nlhs, nrhs, prhs, host::InputSlots(kInputs));
    host::HostCall call(kMcsumsBase.name);
    double* data[kMcsumsBase.output_count];
    host::create_outputs(plhs, kMcsumsBase, c.sizes(), data);
    SumsOutputs out = sums_outputs(kMcsumsBase, data);
    DiagnosticsOutputs diagnostics;
    if (c.diagnostics) {
        host::create_diagnostics_output(&plhs[kMcsumsBase.output_count], c.sizes().N, diagnostics);
        out.diagnostics = &diagnostics;
    }
    host::require_finite_warping(c.model);
    call.run([&](const RunOptions& o) { return compsums0(c.model, c.prior, out, o); },
             "COMPSUMS0 is returning an error flag.");
}

}  // namespace warpmc
