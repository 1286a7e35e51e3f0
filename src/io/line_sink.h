// Where the numerical routines write their one-line messages.
//
// The routines never print directly: every line goes through a LineSink, so that
// a caller that splits work across threads can collect each piece's lines and
// release them in the order a plain sequential run would have written them, and
// so that tests can capture the text.
//
// Two kinds of line: messages (a failed check), and the value lines the
// spline routine writes on every call. A sink may treat them differently (the
// quiet sink drops the value lines); buffers keep the kind of each line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace warpmc {

class LineSink {
public:
    // Receives one line, without its terminating newline.
    virtual void line(std::string_view text) = 0;
    // Receives one value line of the spline routine (as a line by default).
    virtual void value_line(std::string_view text) { line(text); }
    // Makes the lines received so far visible to their reader (no-op by default).
    virtual void flush() {}
    // Whether the value lines reach anyone (a sink that drops them says no,
    // so that a buffer in front of it need not keep them).
    virtual bool keeps_values() const { return true; }

protected:
    LineSink() = default;
    LineSink(const LineSink&) = default;
    LineSink& operator=(const LineSink&) = default;
    ~LineSink() = default;
};

// Writes each line to the process's standard output.
class StdoutSink final : public LineSink {
public:
    void line(std::string_view text) override;
    void flush() override;
};

// Keeps the lines in memory, in arrival order, each with its kind.
class BufferSink final : public LineSink {
public:
    void line(std::string_view text) override { keep(text, false); }
    void value_line(std::string_view text) override
    {
        if (keep_values_) keep(text, true);
    }
    // Drop the value lines instead of keeping them (for a buffer whose lines
    // go to a sink that drops them).
    void drop_values(bool drop) { keep_values_ = !drop; }
    bool keeps_values() const override { return keep_values_; }
    // Hands every kept line, in order and as its kind, to `to`, and forgets them.
    void drain_to(LineSink& to);
    // Hands every kept line, in order and as its kind, to `to`, and keeps them.
    void copy_to(LineSink& to) const;
    void clear() { text_.clear(); values_.clear(); }
    std::size_t lines() const { return values_.size(); }
    // All kept lines, each followed by a newline.
    const std::string& text() const { return text_; }

private:
    void keep(std::string_view text, bool value);

    std::string text_;
    std::vector<bool> values_;  // per kept line: a value line
    bool keep_values_ = true;
};

// Passes the messages on to another sink and drops the value lines.
class QuietSink final : public LineSink {
public:
    explicit QuietSink(LineSink& to) : to_(&to) {}
    void line(std::string_view text) override { to_->line(text); }
    void value_line(std::string_view) override {}
    void flush() override { to_->flush(); }
    bool keeps_values() const override { return false; }

private:
    LineSink* to_;
};

// Passes every line on to another sink, each value line `times` times.
class RepeatSink final : public LineSink {
public:
    RepeatSink(LineSink& to, int times) : to_(&to), times_(times) {}
    void line(std::string_view text) override { to_->line(text); }
    void value_line(std::string_view text) override
    {
        for (int k = 0; k < times_; ++k) to_->value_line(text);
    }
    void flush() override { to_->flush(); }
    bool keeps_values() const override { return to_->keeps_values(); }

private:
    LineSink* to_;
    int times_;
};

// Drops every line.
class NullSink final : public LineSink {
public:
    void line(std::string_view) override {}
    bool keeps_values() const override { return false; }
};

}  // namespace warpmc
