/*
 * Writes lines to standard output, or packs them into one newline-separated string with a kind
 * flag per line, which replay uses to call the matching method of the target sink.
 */
#include "io/line_sink.h"

#include <cstdio>

namespace warpmc {

void StdoutSink::line(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void StdoutSink::flush()
{
    std::fflush(stdout);
}

void BufferSink::keep(std::string_view text, bool value)
{
    text_.append(text.data(), text.size());
    text_.push_back('\n');
    values_.push_back(value);
}

void BufferSink::drain_to(LineSink& to)
{
    copy_to(to);
    clear();
}

void BufferSink::copy_to(LineSink& to) const
{
    std::size_t start = 0;
    // Each flag pairs with one newline, so a kept text must not contain a newline itself.
    for (const bool value : values_) {
        const std::size_t end = text_.find('\n', start);
        const std::string_view text = std::string_view(text_).substr(start, end - start);
        if (value) to.value_line(text);
        else to.line(text);
        start = end + 1;
    }
}

}  // namespace warpmc
