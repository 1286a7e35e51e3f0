// Many small arrays in few allocations. The draws in flight each have some
// tens of small arrays (effects, warping, design rows, statistics), and a call
// holds up to a few thousand draws: one allocation per array made setting
// them up and freeing them a large part of a short call. A Slab hands out
// arrays from large chunks that it owns; the arrays live as long as the slab.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/aligned.h"
#include "engine/tuning.h"

namespace warpmc {

// A fixed-size array in a slab: the operations of a sized vector, without
// owning its memory (copies refer to the same values).
template <class T>
class SlabArray {
public:
    SlabArray() = default;
    SlabArray(T* data, std::size_t size) : data_(data), size_(size) {}

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t k) { return data_[k]; }
    const T& operator[](std::size_t k) const { return data_[k]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

class Slab {
public:
    // Chunks of kSlabChunkBytes (engine/tuning.h); an array of more than a
    // quarter of that gets a chunk of its own.

    Slab() = default;
    Slab(Slab&&) noexcept = default;
    Slab& operator=(Slab&&) noexcept = default;
    Slab(const Slab&) = delete;
    Slab& operator=(const Slab&) = delete;

    // n copies of value, starting on a cache line, with the rest of its last
    // line and one line more left free: the arrays of a draw are written by
    // one thread and read by others, and no other array's values share a
    // line with them. Throws std::bad_alloc when the memory cannot be had.
    template <class T>
    SlabArray<T> take(std::size_t n, const T& value)
    {
        SlabArray<T> a = take<T>(n, Unset{});
        for (T& x : a) x = value;
        return a;
    }
    // The same with the values left unset, for arrays that are written before
    // they are read: the threads that write them then meet the pages first.
    template <class T>
    SlabArray<T> take(std::size_t n, Unset)
    {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= kCacheLine);
        if (n > (kSlabChunkBytes / 4 - kCacheLine) / sizeof(T)) throw_if_too_large(n, sizeof(T));
        return SlabArray<T>(static_cast<T*>(room(whole_lines_of(n * sizeof(T)) + kCacheLine)), n);
    }

    // Bytes handed out so far, with the lines left free between arrays.
    std::size_t bytes() const { return taken_; }

private:
    static std::size_t whole_lines_of(std::size_t bytes) { return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine; }
    static void throw_if_too_large(std::size_t n, std::size_t size)
    {
        if (n > (static_cast<std::size_t>(-1) - 4 * kCacheLine) / size) throw std::bad_alloc();
    }
    // `bytes` (whole lines) from the current chunk, or from a new one.
    void* room(std::size_t bytes)
    {
        taken_ += bytes;
        if (bytes > kSlabChunkBytes / 4) return add_chunk(bytes);
        if (bytes > left_) {
            at_ = static_cast<unsigned char*>(add_chunk(kSlabChunkBytes));
            left_ = kSlabChunkBytes;
        }
        void* p = at_;
        at_ += bytes;
        left_ -= bytes;
        return p;
    }
    void* add_chunk(std::size_t bytes)
    {
        chunks_.emplace_back(bytes / sizeof(double), Unset{});
        return chunks_.back().data();
    }

    std::vector<AlignedDoubles> chunks_;
    unsigned char* at_ = nullptr;
    std::size_t left_ = 0;
    std::size_t taken_ = 0;
};

}  // namespace warpmc
