/*
 * Turns a generated random case into the positional argument list of one of three modules.
 * Scalars, vectors and matrices are wrapped as host arrays and appended in a fixed order, with the
 * module number deciding which groups are present. Position is the only thing that identifies an
 * input, so a push moved or dropped shifts all that follow.
 */
#include "fake_inputs.h"

#include <cstddef>

namespace fake_mex {

namespace {

mxArray* vec(const std::vector<double>& v)
{
    // An empty vector becomes 0 by 0, not 1 by 0; otherwise the result is a row.
    return v.empty() ? make({0, 0}) : make(1, v.size(), v);
}

mxArray* mat(int rows, int cols, const std::vector<double>& v)
{
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    // A zero extent keeps the other one, so 5 rows and 0 columns give a 5 by 0 array and v goes
    // unused.
    return r * c == 0 ? make({r, c}) : make(r, c, v);
}

// NKSV and the like: only the length counts.
mxArray* length_only(int n) { return make({n > 0 ? std::size_t{1} : 0, static_cast<std::size_t>(n)}); }

}  // namespace

std::vector<mxArray*> module_inputs(const warpmc_test::RandomCase& c, int module)
{
    const warpmc_test::CaseShape& s = c.shape;
    std::vector<mxArray*> in = {vec(c.S),          vec(c.T),          mat(s.N, s.nS, c.X), mat(s.N, s.nT, c.Y),
                                vec(c.RNGS),       vec(c.RNGT),       length_only(s.NKS),  length_only(s.NKT),
                                length_only(s.ORS), length_only(s.ORT)};
    if (module == 2) {
        in.push_back(mat(s.pe(), s.M, c.Zmc));
        in.push_back(mat(s.pw(), s.M, c.Wmc));
    } else {
        in.push_back(mat(s.pe(), s.M, c.Emc0));
        in.push_back(mat(s.pw(), s.M, c.Wmc0));
    }
    in.push_back(vec(c.MX));
    in.push_back(vec(c.MY));
    // Module 1 takes no component matrices, which leaves it 24 inputs against 26 for module 0;
    // module 2 has 20.
    if (module != 1) {
        in.push_back(mat(s.QX(), s.KX, c.Cx));
        in.push_back(mat(s.QT(), s.KY, c.Cy));
    }
    in.push_back(make(1, 1, {c.S2X}));
    in.push_back(make(1, 1, {c.S2Y}));
    if (module != 2) {
        in.push_back(mat(s.pw(), s.pe(), c.A));
        in.push_back(mat(s.pe(), s.pe(), c.invSw));  // Sw: only its shape is read
        in.push_back(mat(s.pe(), s.pe(), c.sqSw));
        in.push_back(mat(s.pe(), s.pe(), c.invSw));
        in.push_back(mat(s.pw(), s.pw(), c.sqSe));  // Se: only its shape is read
        in.push_back(mat(s.pw(), s.pw(), c.sqSe));
    }
    in.push_back(vec(c.TAUX0));
    in.push_back(vec(c.TAUY0));
    return in;
}

}  // namespace fake_mex
