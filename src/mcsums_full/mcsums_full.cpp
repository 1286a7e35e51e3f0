// Gateway of mcsums_full: checks the 26 inputs in their fixed order, creates the
// 17 outputs zero-filled and runs compsums on their data.
#include "host/gateway_inputs.h"
#include "mcsums_full/compsums.h"

namespace warpmc {
namespace {

// The order is that of the call, and kNames must follow it entry for entry. A new input has to be
// inserted in both places, and the count in the message of slots() changed with IN_COUNT, now 26.
enum Input {
    IN_S, IN_T, IN_X, IN_Y, IN_RNGS, IN_RNGT, IN_NKSV, IN_NKTV, IN_ORSV, IN_ORTV, IN_Emc0, IN_Wmc0, IN_MX, IN_MY,
    IN_Cx, IN_Cy, IN_S2X, IN_S2Y, IN_A, IN_Sw, IN_sqSw, IN_invSw, IN_Se, IN_sqSe, IN_TAUX0, IN_TAUY0, IN_COUNT
};
const char* const kNames[IN_COUNT] = {"S",  "T",   "X",   "Y",    "RNGS",  "RNGT", "NKSV", "NKTV", "ORSV",
                                      "ORTV", "Emc0", "Wmc0", "MX",  "MY",    "Cx",   "Cy",   "S2X",  "S2Y",
                                      "A",  "Sw",  "sqSw", "invSw", "Se",   "sqSe", "TAUX0", "TAUY0"};

// Indexes both the shapes and the data pointers in mexfunction, so the shape list there must keep
// this order.
enum Output {
    OUT_SumWW, OUT_SumQW, OUT_SumEE, OUT_SumVW, OUT_SumBBx, OUT_SumBRx, OUT_SumRSSx, OUT_SumBBZx, OUT_SumBRZx,
    OUT_SumBBy, OUT_SumBRy, OUT_SumRSSy, OUT_SumBBZy, OUT_SumBRZy, OUT_Lik, OUT_Ew, OUT_Ev, OUT_COUNT
};

host::InputSlots slots()
{
    host::InputSlots s;
    s.inputs = IN_COUNT;
    s.inputs_message = "26 inputs required.";
    s.outputs = OUT_COUNT;
    s.outputs_message = "17 outputs required.";
    s.names = kNames;
    s.draws_message = "#Cols(Emc0) must be = #cols(Wmc0).";
    s.Cx = IN_Cx;
    s.Cy = IN_Cy;
    s.S2X = IN_S2X;
    s.S2Y = IN_S2Y;
    s.A = IN_A;
    s.Sw = IN_Sw;
    s.sqSw = IN_sqSw;
    s.invSw = IN_invSw;
    // Set because compsums forms the quadratic form SumQW, the one sum that needs invSw.
    s.reads_invSw = true;
    s.Se = IN_Se;
    s.sqSe = IN_sqSe;
    s.TAUX0 = IN_TAUX0;
    s.TAUY0 = IN_TAUY0;
    return s;
}

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const host::CheckedInputs c = host::check_inputs(nlhs, nrhs, prhs, slots());
    const std::size_t N = c.model.N, pe = c.pe, pw = c.pw;
    const std::size_t QX = c.model.x.Q, QT = c.model.y.Q, KX = c.model.x.K, KY = c.model.y.K;
    // Positional, one entry per Output value. The entries marked true carry a third dimension, one
    // slice per amplitude component: with x.K = 2, SumBBZx is QX x QX x 2 and SumBRZx has two
    // columns. Lik, Ew and Ev have one row per curve instead of being summed over curves.
    const host::OutputShape shapes[OUT_COUNT] = {
        {pe, pe}, {1, 1}, {pw, 1}, {pw, pe}, {QX, QX}, {QX, 1}, {1, 1}, {QX, QX, KX, true}, {QX, KX},
        {QT, QT}, {QT, 1}, {1, 1}, {QT, QT, KY, true}, {QT, KY}, {N, 1}, {N, pe}, {N, pw}};
    double* data[OUT_COUNT];
    host::create_outputs(plhs, shapes, OUT_COUNT, data);

    // The fields point into the output arrays themselves, so compsums writes its results in place
    // and nothing is copied back. It adds to what it finds, which is why create_outputs must run
    // first and leave zeros.
    SumsOutputs out;
    out.SumWW = data[OUT_SumWW];
    out.SumQW = data[OUT_SumQW];
    out.SumEE = data[OUT_SumEE];
    out.SumVW = data[OUT_SumVW];
    out.SumBBx = data[OUT_SumBBx];
    out.SumBRx = data[OUT_SumBRx];
    out.SumRSSx = data[OUT_SumRSSx];
    out.SumBBZx = data[OUT_SumBBZx];
    out.SumBRZx = data[OUT_SumBRZx];
    out.SumBBy = data[OUT_SumBBy];
    out.SumBRy = data[OUT_SumBRy];
    out.SumRSSy = data[OUT_SumRSSy];
    out.SumBBZy = data[OUT_SumBBZy];
    out.SumBRZy = data[OUT_SumBRZy];
    out.Lik = data[OUT_Lik];
    out.Ew = data[OUT_Ew];
    out.Ev = data[OUT_Ev];
    // A failure surfaces as an exception, after the routine's own line has gone to the sink; the
    // outputs may be partly filled by then.
    if (compsums(c.model, c.prior, out, host::host_run_options()) != kCoreOk)
        throw CallError("COMPSUMS is returning an error flag.");
}

}  // namespace warpmc
