// Where the numerical routines write their one-line messages.
//
// The routines never print directly: every line goes through a LineSink, so that
// a caller that splits work across threads can collect each piece's lines and
// release them in the order a plain sequential run would have written them, and
// so that tests can capture the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace warpmc {

class LineSink {
public:
    // Receives one line, without its terminating newline.
    virtual void line(std::string_view text) = 0;
    // Makes the lines received so far visible to their reader (no-op by default).
    virtual void flush() {}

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

// Keeps the lines in memory, in arrival order.
class BufferSink final : public LineSink {
public:
    void line(std::string_view text) override;
    // Hands every kept line, in order, to `to`, and forgets them.
    void drain_to(LineSink& to);
    void clear() { text_.clear(); lines_ = 0; }
    std::size_t lines() const { return lines_; }
    // All kept lines, each followed by a newline.
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::size_t lines_ = 0;
};

// Drops every line.
class NullSink final : public LineSink {
public:
    void line(std::string_view) override {}
};

}  // namespace warpmc
