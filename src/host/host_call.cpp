#include "host/host_call.h"

#include <algorithm>
#include <cstdio>

#include "engine/workers.h"
#include "host/arguments.h"

namespace warpmc::host {
namespace {

// The progress line is rewritten at most this often (seconds).
constexpr double kProgressInterval = 0.25;

// The summation mode of the call (mcpercurve has per-curve outputs only and
// is the same in both).
void apply_sums_setting(SumsSetting sums, RunOptions& o)
{
    o.sums = sums == SumsSetting::Aggregated ? SumsMode::Aggregated : SumsMode::Exact;
}

}  // namespace

HostCall::HostCall(const char* module)
    : module_(module),
      settings_(read_settings()),
      lines_(*this, settings_.quiet ? static_cast<LineSink&>(quiet_) : stdout_),
      start_(std::chrono::steady_clock::now())
{
}

void HostCall::Lines::line(std::string_view text)
{
    call_->wipe();
    to_->line(text);
}

void HostCall::Lines::value_line(std::string_view text)
{
    call_->wipe();
    to_->value_line(text);
}

HostCall::~HostCall() { end_progress("stopped"); }

RunOptions HostCall::options()
{
    RunOptions o;
    o.threads = settings_.threads;
    // What is left when the outputs exist (memory.h), less the stacks of the
    // call's worker threads, which are mapped after it is measured; 0 would
    // mean no limit.
    MemoryLimit limit = memory_limit();
    if (limit.kind != MemoryLimit::None)
        limit.bytes = std::max(1.0, limit.bytes - static_cast<double>(settings_.threads - 1) *
                                                      static_cast<double>(kWorkerStackBytes));
    limit_kind_ = limit.kind;
    limit_bytes_ = limit.bytes;
    o.memory_limit = limit.kind == MemoryLimit::None ? 0 : limit.bytes;
    o.out = &lines_;
    o.control = this;
    apply_sums_setting(settings_.sums, o);
    o.inverse = settings_.inverse == InverseSetting::Exact ? InverseMode::Exact : InverseMode::Table;
    return o;
}

void HostCall::finish(int status, const char* failure)
{
    if (status == kCoreOk) {
        end_progress("done");
        return;
    }
    if (status == kCoreInterrupted) {
        end_progress("interrupted");
        throw Interrupted(raised_);
    }
    end_progress("failed");
    throw CallError(failure);
}

std::string HostCall::shortfall_message(double needed, double available) const
{
    MemoryLimit limit;
    limit.kind = limit_kind_;
    limit.bytes = available;
    return memory_refusal(needed, limit);
}

bool HostCall::stop_requested() { return interrupt_pending(raised_); }

double HostCall::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void HostCall::progress(long long done, long long total)
{
    done_ = done;
    total_ = total;
    if (settings_.progress_after < 0) return;
    const double t = seconds();
    if (t < settings_.progress_after || (shown_at_ >= 0 && t - shown_at_ < kProgressInterval)) return;
    shown_at_ = t;
    char text[160];
    const double rate = t > 0 ? static_cast<double>(done) / t : 0;
    if (rate > 0)
        std::snprintf(text, sizeof text, "%s: %lld of %lld draws, %.*f draws/s, about %.0f s left", module_, done,
                      total, rate < 10 ? 2 : 0, rate, static_cast<double>(total - done) / rate);
    else
        std::snprintf(text, sizeof text, "%s: %lld of %lld draws", module_, done, total);
    show(text);
}

// Writes the line over the previous one (carriage return, then blanks over
// what a longer previous text left) on standard error, where the host shows
// it apart from the modules' lines on standard output.
void HostCall::show(const std::string& text)
{
    const int blanks = width_ > text.size() ? static_cast<int>(width_ - text.size()) : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), blanks, "");
    std::fflush(stderr);
    width_ = text.size();
}

// Blanks over the progress line, the cursor back at its start: for a line of
// standard output to come. The next report writes the line again.
void HostCall::wipe()
{
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
}

// The last state of a line that has been shown, and its newline; once.
void HostCall::end_progress(const char* outcome)
{
    if (shown_at_ < 0) return;
    shown_at_ = -1;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s, %lld of %lld draws in %.1f s", module_, outcome, done_, total_,
                  seconds());
    show(text);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace warpmc::host
