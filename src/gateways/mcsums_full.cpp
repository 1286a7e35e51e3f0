// Gateway of mcsums_full: checks the 26 inputs in their fixed order, creates the
// 17 outputs of its table (cores/modules.h) zero-filled (and, when asked for,
// the diagnostics as an 18th) and runs compsums on their data.
#include "host/gateway_inputs.h"
#include "host/host_call.h"
#include "cores/cores.h"
#include "cores/modules.h"

namespace warpmc {
namespace {

const host::ModuleInputs kInputs = {&kMcsumsFull, "Emc0", "Wmc0", "#Cols(Emc0) must be = #cols(Wmc0).", true, true,
                                     true};

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const host::CheckedInputs c = host::check_inputs(nlhs, nrhs, prhs, host::InputSlots(kInputs));
    host::HostCall call(kMcsumsFull.name);
    double* data[kMcsumsFull.output_count];
    const ModuleSizes z = c.sizes();
    host::create_outputs(plhs, kMcsumsFull, z, data);
    SumsOutputs out = sums_outputs(kMcsumsFull, data);
    DiagnosticsOutputs diagnostics;
    if (c.diagnostics) {
        // With the diagnostics, the sums of a joint update of MX and Cx (MY and Cy).
        const host::FieldShape joint[] = {{"SumBBWx", 3, {z.QX, z.QX, z.KX}},
                                          {"SumBBWWx", 4, {z.QX, z.QX, z.KX, z.KX}},
                                          {"SumBBWy", 3, {z.QT, z.QT, z.KY}},
                                          {"SumBBWWy", 4, {z.QT, z.QT, z.KY, z.KY}}};
        double* joint_data[4];
        host::create_diagnostics_output(&plhs[kMcsumsFull.output_count], z.N, diagnostics, joint, 4, joint_data);
        out.SumBBWx = joint_data[0];
        out.SumBBWWx = joint_data[1];
        out.SumBBWy = joint_data[2];
        out.SumBBWWy = joint_data[3];
        out.diagnostics = &diagnostics;
    }
    host::require_finite_warping(c.model);
    call.run([&](const RunOptions& o) { return compsums(c.model, c.prior, out, o); },
             "COMPSUMS is returning an error flag.");
}

}  // namespace warpmc
