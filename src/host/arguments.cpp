#include "host/arguments.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "host/memory.h"

namespace warpmc::host {

void require_variance(double s2, const char* name)
{
    if (!(s2 >= DBL_MIN && s2 <= DBL_MAX))
        throw CallError(std::string("Input ") + name + " must be a positive, finite number (a noise variance).");
}

void require_effect_length(int rows, const char* draws, int K, const char* comps, int J, const char* tau)
{
    const long long expected = static_cast<long long>(K) + J;
    if (rows == expected) return;
    char text[512];
    if (comps)
        std::snprintf(text, sizeof text,
                      "#Rows(%s) must be #cols(%s) + length(%s): the random effect holds the amplitude scores, then "
                      "the warping coordinates (%d is not %d + %d).",
                      draws, comps, tau, rows, K, J);
    else
        std::snprintf(text, sizeof text,
                      "#Rows(%s) must be length(%s): the random effect holds the warping coordinates (%d is not %d).",
                      draws, tau, rows, J);
    throw CallError(text);
}

void require_spline_order(int order, const char* name)
{
    if (order < 1)
        throw CallError(std::string("Length(") + name + ") is the spline order and must be at least 1.");
}

void require_memory(double bytes)
{
    const double limit = physical_memory_bytes();
    if (limit > 0 && bytes > limit) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Out of memory: the call needs about %.3g GiB, more than this machine's %.3g GiB.",
                      bytes / 1073741824.0, limit / 1073741824.0);
        throw CallError(text);
    }
}

}  // namespace warpmc::host
