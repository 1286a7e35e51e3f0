// Arrays of doubles on cache-line boundaries, so that work owned by different
// threads never shares a cache line (each thread's part starts on a boundary
// and spans whole lines).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace warpmc {

inline constexpr std::size_t kCacheLine = 64;
inline constexpr std::size_t kDoublesPerLine = kCacheLine / sizeof(double);

// n rounded up to whole cache lines of doubles.
inline std::size_t whole_lines(std::size_t n) { return (n + kDoublesPerLine - 1) / kDoublesPerLine * kDoublesPerLine; }

// Asks the cache for the n doubles from p on (data another thread wrote).
inline void prefetch_doubles(const double* p, std::size_t n)
{
#if defined(__GNUC__)
    for (std::size_t e = 0; e < n; e += kDoublesPerLine) __builtin_prefetch(p + e);
    if (n > 0) __builtin_prefetch(p + n - 1);
#else
    (void)p, (void)n;
#endif
}

// Asks AlignedDoubles for values that are written before they are read, left
// unset: the threads that write them then meet the pages first, in parallel.
struct Unset {};

class AlignedDoubles {
public:
    AlignedDoubles() = default;
    explicit AlignedDoubles(std::size_t n, double value = 0.0) : AlignedDoubles(n, Unset{})
    {
        std::fill(data_.get(), data_.get() + n, value);
    }
    AlignedDoubles(std::size_t n, Unset)
        : data_(static_cast<double*>(::operator new(std::max<std::size_t>(n, 1) * sizeof(double),
                                                     std::align_val_t(kCacheLine)))),
          size_(n)
    {
    }

    double* data() { return data_.get(); }
    const double* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    double& operator[](std::size_t k) { return data_.get()[k]; }
    const double& operator[](std::size_t k) const { return data_.get()[k]; }

private:
    struct Release {
        void operator()(double* p) const { ::operator delete(p, std::align_val_t(kCacheLine)); }
    };
    std::unique_ptr<double, Release> data_;
    std::size_t size_ = 0;
};

}  // namespace warpmc
