// Gateway of mcpercurve: checks the 20 inputs in their fixed order, creates the
// two three-dimensional outputs zero-filled and runs compv on their data.
#include "host/gateway_inputs.h"
#include "mcpercurve/compv.h"

namespace warpmc {
namespace {

// These values index kNames and tell check_inputs which input is which, so their order is the
// calling order; IN_COUNT, being last, equals the 20 of the message.
enum Input {
    IN_S, IN_T, IN_X, IN_Y, IN_RNGS, IN_RNGT, IN_NKSV, IN_NKTV, IN_ORSV, IN_ORTV, IN_Zmc, IN_Wmc, IN_MX, IN_MY,
    IN_Cx, IN_Cy, IN_S2X, IN_S2Y, IN_TAUX0, IN_TAUY0, IN_COUNT
};
const char* const kNames[IN_COUNT] = {"S",    "T",   "X",   "Y",  "RNGS", "RNGT", "NKSV",
                                      "NKTV", "ORSV", "ORTV", "Zmc", "Wmc", "MX",  "MY",
                                      "Cx",   "Cy",  "S2X", "S2Y", "TAUX0", "TAUY0"};

enum Output { OUT_ZZmc, OUT_WZmc, OUT_COUNT };

// The slots for A, Sw, sqSw, invSw, Se and sqSe keep their defaults, because this gateway takes no
// such inputs.
host::InputSlots slots()
{
    host::InputSlots s;
    s.inputs = IN_COUNT;
    s.inputs_message = "20 inputs required.";
    s.outputs = OUT_COUNT;
    s.outputs_message = "2 outputs required.";
    s.names = kNames;
    s.draws_message = "#Cols(Zmc) must be = #cols(Wmc).";
    s.Cx = IN_Cx;
    s.Cy = IN_Cy;
    s.S2X = IN_S2X;
    s.S2Y = IN_S2Y;
    s.TAUX0 = IN_TAUX0;
    s.TAUY0 = IN_TAUY0;
    return s;
}

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const host::CheckedInputs c = host::check_inputs(nlhs, nrhs, prhs, slots());
    const std::size_t N = c.model.N, pe = c.pe, pw = c.pw;
    // Listed in Output order, since data is indexed by it; each output has one slice per curve.
    const host::OutputShape shapes[OUT_COUNT] = {{pe, pe, N, true}, {pw, pe, N, true}};
    double* data[OUT_COUNT];
    host::create_outputs(plhs, shapes, OUT_COUNT, data);
    // The checked draws arrive in the prior's Emc0 and Wmc0 fields, but here they hold Zmc and
    // Wmc, which compv uses directly as random effects.
    if (compv(c.model, c.prior.Emc0, c.prior.Wmc0, data[OUT_ZZmc], data[OUT_WZmc], host::host_run_options()) !=
        kCoreOk)
        throw CallError("COMPV is returning an error flag.");
}

}  // namespace warpmc
