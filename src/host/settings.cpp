/*
 * Turns five environment variables into the Settings of one call. Each reader fetches its
 * variable's text, maps unset or empty to a default, and passes a value it does not accept to
 * refuse, which throws CallError. The readers run one after another, so when several variables are
 * malformed only the first one read is reported.
 */
#include "host/settings.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "host/mexmain.h"

namespace warpmc::host {
namespace {

// The value of a variable; empty when it is not set.
std::string value_of(const char* name)
{
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returns.
    const char* text = std::getenv(name);
    return text ? std::string(text) : std::string();
}

[[noreturn]] void refuse(const char* name, const std::string& value, const std::string& expected)
{
    // Long values are cut: the message must stay readable.
    const std::string shown = value.size() > 60 ? value.substr(0, 60) + "..." : value;
    throw CallError(std::string(name) + " is \"" + shown + "\": " + expected);
}

// Empty text fails, so a lone "." in read_progress, which strips to nothing, is refused.
bool all_digits(const std::string& s)
{
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int read_threads()
{
    const char* name = "WARPMC_NUM_THREADS";
    const std::string value = value_of(name);
    if (value.empty()) {
        const unsigned hw = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when the count is unknown; the default then is one
        // thread, and it is capped at kMaxThreads.
        return hw == 0 ? 1 : (hw > static_cast<unsigned>(kMaxThreads) ? kMaxThreads : static_cast<int>(hw));
    }
    // Digits only, no sign, no space, no exponent; at most five of them after
    // leading zeros, so that the number cannot overflow.
    const std::size_t start = value.find_first_not_of('0');
    // "0012" passes with two significant digits; "000" passes too but gives 0, which the range
    // check refuses.
    const bool well_formed = all_digits(value) && (start == std::string::npos || value.size() - start <= 5);
    const long n = well_formed ? std::strtol(value.c_str(), nullptr, 10) : 0;
    if (n < 1 || n > kMaxThreads)
        refuse(name, value,
               "the number of threads must be a whole number from 1 to " + std::to_string(kMaxThreads) + ".");
    return static_cast<int>(n);
}

bool read_quiet()
{
    const char* name = "WARPMC_QUIET";
    const std::string value = value_of(name);
    if (value.empty() || value == "0") return false;
    if (value == "1") return true;
    refuse(name, value, "it must be 0 or 1.");
}

double read_progress()
{
    const char* name = "WARPMC_PROGRESS";
    const std::string value = value_of(name);
    // Negative makes HostCall::progress return before it writes anything; 0 lets the first report
    // through.
    if (value.empty() || value == "off") return -1;
    if (value == "on") return 0;
    // Seconds: digits with at most one decimal point, such as 2, 0.5 or 10.
    const std::size_t point = value.find('.');
    std::string digits = value;
    // Only the first point goes: "0.5" becomes "05" and passes, "1.2.3" becomes "12.3" and is
    // refused.
    if (point != std::string::npos) digits.erase(point, 1);
    if (!all_digits(digits) || value.size() > 12)
        refuse(name, value, "it must be off, on or a number of seconds (such as 2 or 0.5).");
    return std::strtod(value.c_str(), nullptr);
}

SumsSetting read_sums()
{
    const char* name = "WARPMC_SUMS";
    const std::string value = value_of(name);
    if (value.empty() || value == "exact") return SumsSetting::Exact;
    if (value == "aggregated") return SumsSetting::Aggregated;
    refuse(name, value, "it must be exact or aggregated.");
}

// Unset selects the table here, whereas read_sums falls back to exact.
InverseSetting read_inverse()
{
    const char* name = "WARPMC_INVERSE";
    const std::string value = value_of(name);
    if (value.empty() || value == "table") return InverseSetting::Table;
    if (value == "exact") return InverseSetting::Exact;
    refuse(name, value, "it must be table or exact.");
}

}  // namespace

Settings read_settings()
{
    Settings s;
    s.threads = read_threads();
    s.quiet = read_quiet();
    s.progress_after = read_progress();
    s.sums = read_sums();
    s.inverse = read_inverse();
    return s;
}

}  // namespace warpmc::host
