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

void BufferSink::line(std::string_view text)
{
    text_.append(text.data(), text.size());
    text_.push_back('\n');
    ++lines_;
}

void BufferSink::drain_to(LineSink& to)
{
    std::size_t start = 0;
    while (start < text_.size()) {
        const std::size_t end = text_.find('\n', start);
        to.line(std::string_view(text_).substr(start, end - start));
        start = end + 1;
    }
    clear();
}

}  // namespace warpmc
