/*
 * Each check here returns silently when its input is acceptable and throws CallError with the
 * finished message otherwise, so code after a call can rely on what was tested. The size and
 * variance checks work on values already read from the arrays. The memory check compares a byte
 * count with the current limit and leaves the wording to a separate function, which only builds
 * text and throws nothing itself.
 */
#include "host/arguments.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "host/memory.h"

namespace warpmc::host {

void require_variance(double s2, const char* name)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The lower bound also shuts out subnormals, whose reciprocal could overflow to infinity.
    if (!(s2 >= DBL_MIN && s2 <= DBL_MAX))
        throw CallError(std::string("Input ") + name + " must be a positive, finite number (a noise variance).");
}

void require_effect_length(int rows, const char* draws, int K, const char* comps, int J, const char* tau)
{
    // Widened before adding, since two large int sizes could overflow. With K = 3 and J = 2, rows
    // must be 5; a caller passing null comps must pass K = 0, because K is still added.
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
    const MemoryLimit limit = memory_limit();
    if (limit.kind == MemoryLimit::None || bytes <= limit.bytes) return;
    throw CallError(memory_refusal(bytes, limit));
}

std::string memory_refusal(double bytes, const MemoryLimit& limit)
{
    const double GiB = 1073741824.0;
    // A negative or NaN need counts as unknown; with no limit either, there is no figure to print.
    if (limit.kind == MemoryLimit::None && !(bytes >= 0))
        return "Out of memory: the call needs more memory than is available.";
    char need[96];
    if (bytes >= 0)
        std::snprintf(need, sizeof need, "Out of memory: the call needs about %.3g GiB, more than ", bytes / GiB);
    else
        std::snprintf(need, sizeof need, "Out of memory: the call needs more than ");
    char text[320];
    // Each case completes the sentence that need leaves open after "more than".
    switch (limit.kind) {
    case MemoryLimit::None: std::snprintf(text, sizeof text, "%sis available.", need); break;
    case MemoryLimit::Physical:
        std::snprintf(text, sizeof text, "%sthis machine's %.3g GiB.", need, limit.bytes / GiB);
        break;
    case MemoryLimit::AddressSpace:
        std::snprintf(text, sizeof text,
                      "%sthe %.3g GiB this process may still map under its address-space limit (ulimit -v).", need,
                      limit.bytes / GiB);
        break;
    case MemoryLimit::DataSize:
        std::snprintf(text, sizeof text,
                      "%sthe %.3g GiB this process may still allocate under its data-size limit (ulimit -d).", need,
                      limit.bytes / GiB);
        break;
    case MemoryLimit::ControlGroup:
        std::snprintf(text, sizeof text,
                      "%sthe %.3g GiB that the memory limit of this process's control group leaves.", need,
                      limit.bytes / GiB);
        break;
    }
    return text;
}

}  // namespace warpmc::host
