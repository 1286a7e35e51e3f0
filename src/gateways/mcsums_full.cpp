// Gateway of mcsums_full: checks the 26 inputs in their fixed order, creates the
// 17 outputs of its table (cores/modules.h) zero-filled and runs compsums on
// their data.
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
    host::create_outputs(plhs, kMcsumsFull, c.sizes(), data);
    call.finish(compsums(c.model, c.prior, sums_outputs(kMcsumsFull, data), call.options()),
                "COMPSUMS is returning an error flag.");
}

}  // namespace warpmc
