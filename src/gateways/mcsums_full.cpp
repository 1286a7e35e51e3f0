// Gateway of mcsums_full: checks the 26 inputs in their fixed order, creates the
// 17 outputs zero-filled and runs compsums on their data.
#include "host/gateway_inputs.h"
#include "cores/cores.h"

namespace warpmc {
namespace {

const host::ModuleInputs kInputs = {26, "26 inputs required.", 17, "17 outputs required.", "Emc0", "Wmc0",
                                     "#Cols(Emc0) must be = #cols(Wmc0).", true, true, true};

// The outputs in their order, as fields of the core's outputs.
double* SumsOutputs::* const kFields[] = {
    &SumsOutputs::SumWW, &SumsOutputs::SumQW, &SumsOutputs::SumEE, &SumsOutputs::SumVW, &SumsOutputs::SumBBx,
    &SumsOutputs::SumBRx, &SumsOutputs::SumRSSx, &SumsOutputs::SumBBZx, &SumsOutputs::SumBRZx,
    &SumsOutputs::SumBBy, &SumsOutputs::SumBRy, &SumsOutputs::SumRSSy, &SumsOutputs::SumBBZy,
    &SumsOutputs::SumBRZy, &SumsOutputs::Lik, &SumsOutputs::Ew, &SumsOutputs::Ev
};
constexpr int OUT_COUNT = sizeof kFields / sizeof kFields[0];

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const host::CheckedInputs c = host::check_inputs(nlhs, nrhs, prhs, host::InputSlots(kInputs));
    const std::size_t N = c.model.N, pe = c.pe, pw = c.pw;
    const std::size_t QX = c.model.x.Q, QT = c.model.y.Q, KX = c.model.x.K, KY = c.model.y.K;
    const host::OutputShape shapes[OUT_COUNT] = {
        {pe, pe}, {1, 1}, {pw, 1}, {pw, pe}, {QX, QX}, {QX, 1}, {1, 1}, {QX, QX, KX, true}, {QX, KX},
        {QT, QT}, {QT, 1}, {1, 1}, {QT, QT, KY, true}, {QT, KY}, {N, 1}, {N, pe}, {N, pw}};
    double* data[OUT_COUNT];
    host::create_outputs(plhs, shapes, OUT_COUNT, data);
    host::require_finite_warping(c.model);

    SumsOutputs out;
    for (int k = 0; k < OUT_COUNT; ++k) out.*kFields[k] = data[k];
    if (compsums(c.model, c.prior, out, host::host_run_options()) != kCoreOk)
        throw CallError("COMPSUMS is returning an error flag.");
}

}  // namespace warpmc
