// Gateway of mcpercurve: checks the 20 inputs in their fixed order, creates the
// two three-dimensional outputs zero-filled and runs compv on their data.
#include "host/gateway_inputs.h"
#include "cores/cores.h"

namespace warpmc {
namespace {

const host::ModuleInputs kInputs = {20, "20 inputs required.", 2, "2 outputs required.", "Zmc", "Wmc",
                                     "#Cols(Zmc) must be = #cols(Wmc).", true, false, false};

enum Output { OUT_ZZmc, OUT_WZmc, OUT_COUNT };

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const host::CheckedInputs c = host::check_inputs(nlhs, nrhs, prhs, host::InputSlots(kInputs));
    const std::size_t N = c.model.N, pe = c.pe, pw = c.pw;
    const host::OutputShape shapes[OUT_COUNT] = {{pe, pe, N, true}, {pw, pe, N, true}};
    double* data[OUT_COUNT];
    host::create_outputs(plhs, shapes, OUT_COUNT, data);
    host::require_finite_warping(c.model);
    if (compv(c.model, c.prior.Emc0, c.prior.Wmc0, data[OUT_ZZmc], data[OUT_WZmc], host::host_run_options()) !=
        kCoreOk)
        throw CallError("COMPV is returning an error flag.");
}

}  // namespace warpmc
