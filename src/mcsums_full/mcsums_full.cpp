// Gateway of mcsums_full: checks the 26 inputs in a fixed order, creates the 17
// outputs zero-filled and runs compsums on their data.
#include <cstddef>

#include "host/arguments.h"
#include "host/memory.h"
#include "mcsums_full/compsums.h"

namespace warpmc {
namespace {

enum Input {
    IN_S, IN_T, IN_X, IN_Y, IN_RNGS, IN_RNGT, IN_NKSV, IN_NKTV, IN_ORSV, IN_ORTV, IN_Emc0, IN_Wmc0, IN_MX, IN_MY,
    IN_Cx, IN_Cy, IN_S2X, IN_S2Y, IN_A, IN_Sw, IN_sqSw, IN_invSw, IN_Se, IN_sqSe, IN_TAUX0, IN_TAUY0, IN_COUNT
};
const char* const kInputNames[IN_COUNT] = {
    "S", "T", "X", "Y", "RNGS", "RNGT", "NKSV", "NKTV", "ORSV", "ORTV", "Emc0", "Wmc0", "MX",
    "MY", "Cx", "Cy", "S2X", "S2Y", "A", "Sw", "sqSw", "invSw", "Se", "sqSe", "TAUX0", "TAUY0"};

enum Output {
    OUT_SumWW, OUT_SumQW, OUT_SumEE, OUT_SumVW, OUT_SumBBx, OUT_SumBRx, OUT_SumRSSx, OUT_SumBBZx, OUT_SumBRZx,
    OUT_SumBBy, OUT_SumBRy, OUT_SumRSSy, OUT_SumBBZy, OUT_SumBRZy, OUT_Lik, OUT_Ew, OUT_Ev, OUT_COUNT
};

}  // namespace

void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    using host::require;
    using host::size32;
    require(nrhs == IN_COUNT, "26 inputs required.");
    require(nlhs == OUT_COUNT, "17 outputs required.");
    const host::Inputs in(prhs, kInputNames);

    in.require_double(IN_S);
    require(in.is_vector(IN_S), "Input S must be a vector.");
    const int nS = size32(in.length(IN_S), "Input S");
    in.require_double(IN_T);
    require(in.is_vector(IN_T), "Input T must be a vector.");
    const int nT = size32(in.length(IN_T), "Input T");
    in.require_double(IN_X);
    require(in.cols(IN_X) == static_cast<std::size_t>(nS), "#Columns of X must be length(S).");
    const int N = size32(in.rows(IN_X), "Input X");
    in.require_double(IN_Y);
    require(in.rows(IN_Y) == static_cast<std::size_t>(N), "#Rows(Y) must be equal to #rows(X).");
    require(in.cols(IN_Y) == static_cast<std::size_t>(nT), "#Columns of Y must be length(T).");
    in.require_double(IN_RNGS);
    require(in.is_vector(IN_RNGS), "Input RNGS must be a vector.");
    require(in.length(IN_RNGS) == 2, "Length(RNGS) must be 2.");
    in.require_double(IN_RNGT);
    require(in.is_vector(IN_RNGT), "Input RNGT must be a vector.");
    require(in.length(IN_RNGT) == 2, "Length(RNGT) must be 2.");
    require(in.is_vector(IN_NKSV), "Input NKSV must be a vector.");
    const int NKS = size32(in.extent(IN_NKSV), "Input NKSV");
    require(in.is_vector(IN_NKTV), "Input NKTV must be a vector.");
    const int NKT = size32(in.extent(IN_NKTV), "Input NKTV");
    require(in.is_vector(IN_ORSV), "Input ORSV must be a vector.");
    const int ORS = size32(in.extent(IN_ORSV), "Input ORSV");
    require(in.is_vector(IN_ORTV), "Input ORTV must be a vector.");
    const int ORT = size32(in.extent(IN_ORTV), "Input ORTV");
    in.require_double(IN_Emc0);
    in.require_double(IN_Wmc0);
    const int pe = size32(in.rows(IN_Emc0), "Input Emc0");
    const int M = size32(in.cols(IN_Emc0), "Input Emc0");
    const int pw = size32(in.rows(IN_Wmc0), "Input Wmc0");
    require(in.cols(IN_Wmc0) == static_cast<std::size_t>(M), "#Cols(Emc0) must be = #cols(Wmc0).");
    in.require_double(IN_MX);
    require(in.is_vector(IN_MX), "Input MX must be a vector.");
    in.require_double(IN_MY);
    require(in.is_vector(IN_MY), "Input MY must be a vector.");
    const int QX = size32(in.length(IN_MX), "Input MX");
    const int QT = size32(in.length(IN_MY), "Input MY");
    in.require_double(IN_Cx);
    const int KX = size32(in.cols(IN_Cx), "Input Cx");
    require(in.rows(IN_Cx) == static_cast<std::size_t>(QX), "#Rows(Cx) must be equal to length(MX).");
    in.require_double(IN_Cy);
    const int KY = size32(in.cols(IN_Cy), "Input Cy");
    require(in.rows(IN_Cy) == static_cast<std::size_t>(QT), "#Rows(Cy) must be equal to length(MYs).");
    in.require_double(IN_S2X);
    require(in.is_scalar(IN_S2X), "Input S2X must be a scalar.");
    in.require_double(IN_S2Y);
    require(in.is_scalar(IN_S2Y), "Input S2Y must be a scalar.");
    in.require_double(IN_A);
    require(in.has_shape(IN_A, pw, pe), "Wrong dimensions of A.");
    require(in.has_shape(IN_Sw, pe, pe), "Wrong dimensions of Sw.");
    in.require_double(IN_sqSw);
    require(in.has_shape(IN_sqSw, pe, pe), "Wrong dimensions of sqSw.");
    in.require_double(IN_invSw);
    require(in.has_shape(IN_invSw, pe, pe), "Wrong dimensions of invSw.");
    require(in.has_shape(IN_Se, pw, pw), "Wrong dimensions of Se.");
    in.require_double(IN_sqSe);
    require(in.has_shape(IN_sqSe, pw, pw), "Wrong dimensions of sqSe.");
    in.require_double(IN_TAUX0);
    require(in.is_vector(IN_TAUX0), "Input TAUX0 must be a vector.");
    in.require_double(IN_TAUY0);
    require(in.is_vector(IN_TAUY0), "Input TAUY0 must be a vector.");
    const int JX = size32(in.length(IN_TAUX0), "Input TAUX0");
    const int JY = size32(in.length(IN_TAUY0), "Input TAUY0");
    require(static_cast<long long>(ORS) + NKS == QX, "Input QX, NKS and ORS inconsistent.");
    require(static_cast<long long>(ORT) + NKT == QT, "Input QT, NKT and ORT inconsistent.");

    // What the core relies on beyond the checks above.
    host::require_spline_order(ORS, "ORSV");
    host::require_spline_order(ORT, "ORTV");
    host::require_effect_length(pe, "Emc0", KX, "Cx", JX, "TAUX0");
    host::require_effect_length(pw, "Wmc0", KY, "Cy", JY, "TAUY0");
    host::require_variance(*in.data(IN_S2X), "S2X");
    host::require_variance(*in.data(IN_S2Y), "S2Y");
    const double qx = QX, qt = QT;
    host::require_memory(8.0 * (pe * (pe + 1.0) + 1 + pw * (pe + 1.0) + qx * (qx + 2) * (1.0 + KX) + qt * (qt + 2) * (1.0 + KY) +
                                N * (1.0 + pe + pw)));

    const std::size_t Nz = static_cast<std::size_t>(N);
    const std::size_t sizes[OUT_COUNT][2] = {
        {std::size_t(pe), std::size_t(pe)}, {1, 1}, {std::size_t(pw), 1}, {std::size_t(pw), std::size_t(pe)},
        {std::size_t(QX), std::size_t(QX)}, {std::size_t(QX), 1}, {1, 1}, {0, 0}, {std::size_t(QX), std::size_t(KX)},
        {std::size_t(QT), std::size_t(QT)}, {std::size_t(QT), 1}, {1, 1}, {0, 0}, {std::size_t(QT), std::size_t(KY)},
        {Nz, 1}, {Nz, std::size_t(pe)}, {Nz, std::size_t(pw)}};
    double* data[OUT_COUNT];
    for (int k = 0; k < OUT_COUNT; ++k) {
        if (k == OUT_SumBBZx) plhs[k] = host::create_double_array3(QX, QX, KX);
        else if (k == OUT_SumBBZy) plhs[k] = host::create_double_array3(QT, QT, KY);
        else plhs[k] = host::create_double_matrix(sizes[k][0], sizes[k][1]);
        data[k] = host::get_pr(plhs[k]);
    }

    CurveModel model;
    model.N = N;
    model.M = M;
    model.x = {in.data(IN_S), nS, in.data(IN_X), in.data(IN_RNGS), NKS, ORS, in.data(IN_MX), in.data(IN_Cx),
               QX, KX, *in.data(IN_S2X), in.data(IN_TAUX0), JX};
    model.y = {in.data(IN_T), nT, in.data(IN_Y), in.data(IN_RNGT), NKT, ORT, in.data(IN_MY), in.data(IN_Cy),
               QT, KY, *in.data(IN_S2Y), in.data(IN_TAUY0), JY};
    PriorDraws prior;
    prior.Emc0 = in.data(IN_Emc0);
    prior.Wmc0 = in.data(IN_Wmc0);
    prior.A = in.data(IN_A);
    prior.sqSw = in.data(IN_sqSw);
    prior.invSw = in.data(IN_invSw);
    prior.sqSe = in.data(IN_sqSe);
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
    RunOptions options;
    options.threads = thread_count();
    options.memory_limit = host::physical_memory_bytes();
    if (compsums(model, prior, out, options) != kCoreOk) throw CallError("COMPSUMS is returning an error flag.");
}

}  // namespace warpmc
