// One module call in the host, around its core: the run options from the
// settings, and the control the core asks between blocks of draws. That
// control checks whether the host has an interrupt pending (Ctrl-C, or a
// termination signal the host turns into an exit) and shows the progress line.
// Both run on the host's calling thread only, as the core promises.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "engine/model.h"
#include "host/memory.h"
#include "host/mexmain.h"
#include "host/settings.h"

namespace warpmc::host {

class HostCall final : public CallControl {
public:
    // Reads the settings: a malformed one throws CallError. `module` names
    // the call on its progress line.
    explicit HostCall(const char* module);
    // Ends a progress line still showing (a call that threw).
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

    // The options of the core: threads, memory limit, where the lines go, this control.
    RunOptions options();

    // Runs core(options()) and takes its result as finish() does. A core
    // that refuses the work for want of memory (WorkMemoryShortfall) ends
    // the call with the message that names the limit, with both figures; one
    // whose memory ran out on the way, with the limit's figure.
    template <class Core>
    void run(Core core, const char* failure)
    {
        int status;
        try {
            status = core(options());
        } catch (const WorkMemoryShortfall& e) {
            end_progress("failed");
            throw CallError(shortfall_message(e.needed(), e.available()));
        } catch (const std::bad_alloc&) {
            end_progress("failed");
            throw CallError(shortfall_message(-1, limit_bytes_));
        }
        finish(status, failure);
    }

    // Takes the core's result: returns on kCoreOk; throws CallError(failure)
    // on kCoreFailed, and Interrupted, carrying what the host raised, on
    // kCoreInterrupted. The progress line ends first.
    void finish(int status, const char* failure);

    bool stop_requested() override;
    void progress(long long done, long long total) override;

private:
    // Where the core's lines go: standard output, through the quiet sink when
    // the settings say so; a progress line on the screen is wiped first, so
    // that a line of standard output never lands after its text.
    class Lines final : public LineSink {
    public:
        Lines(HostCall& call, LineSink& to) : call_(&call), to_(&to) {}
        void line(std::string_view text) override;
        void value_line(std::string_view text) override;
        void flush() override { to_->flush(); }
        bool keeps_values() const override { return to_->keeps_values(); }

    private:
        HostCall* call_;
        LineSink* to_;
    };

    std::string shortfall_message(double needed, double available) const;
    double seconds() const;
    void show(const std::string& text);
    void wipe();
    void end_progress(const char* outcome);

    const char* module_;
    Settings settings_;
    MemoryLimit::Kind limit_kind_ = MemoryLimit::None;  // of the last options(), and its bytes
    double limit_bytes_ = 0;
    StdoutSink stdout_;
    QuietSink quiet_{stdout_};
    Lines lines_;
    std::exception_ptr raised_;
    std::chrono::steady_clock::time_point start_;
    double shown_at_ = -1;  // when the line was last written; < 0: not yet
    std::size_t width_ = 0;  // of the text on the screen (0 after a wipe)
    long long done_ = 0, total_ = 0;
};

}  // namespace warpmc::host
