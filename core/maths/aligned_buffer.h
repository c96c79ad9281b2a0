#pragma once
// A resizable array whose data start on a 32-byte boundary, so that groups of
// samples can be loaded and stored aligned. New storage is zero-filled and is
// padded to a whole 32 bytes (also zeroed), so loops over groups of four (or
// eight) samples may touch the count rounded up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
class AlignedBuffer
{
    static_assert(std::is_trivially_copyable_v<T>, "AlignedBuffer holds plain samples");

public:
    static constexpr std::size_t alignment = 32;
    // Storage starts on a cache line: a short block then touches the fewest lines.
    static constexpr std::size_t storageAlignment = 64;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::int32_t n) { resize(n); }
    ~AlignedBuffer() { free(); }

    AlignedBuffer(const AlignedBuffer& other)
    {
        resize(other.count);
        if (count > 0)
            std::memcpy(samples, other.samples, byteCount(count));
    }
    AlignedBuffer& operator=(const AlignedBuffer& other)
    {
        if (this != &other) {
            AlignedBuffer copy(other);
            swap(copy);
        }
        return *this;
    }
    AlignedBuffer(AlignedBuffer&& other) noexcept { swap(other); }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept
    {
        if (this != &other) {
            free();
            swap(other);
        }
        return *this;
    }
    void swap(AlignedBuffer& other) noexcept
    {
        std::swap(count, other.count);
        std::swap(samples, other.samples);
    }

    // Holds n elements afterwards, keeping the first min(n, old size) values;
    // new elements are zero. n <= 0 frees. Throws std::bad_alloc when memory
    // runs out, leaving the buffer as it was.
    void resize(std::int32_t n)
    {
        if (n == count)
            return;
        if (n <= 0) {
            free();
            return;
        }
        T* fresh = allocate(n);
        if (count > 0)
            std::memcpy(fresh, samples, byteCount(std::min(n, count)));
        release(samples);
        samples = fresh;
        count = n;
    }

    void free() noexcept
    {
        release(samples);
        samples = nullptr;
        count = 0;
    }

    std::int32_t size() const { return count; }
    bool empty() const { return count == 0; }
    T* data() { return samples; }
    const T* data() const { return samples; }
    T& operator[](std::int32_t i) { return samples[i]; }
    const T& operator[](std::int32_t i) const { return samples[i]; }
    T* begin() { return samples; }
    T* end() { return samples + count; }
    const T* begin() const { return samples; }
    const T* end() const { return samples + count; }

    // Sets every element to zero.
    void clear()
    {
        if (count > 0)
            std::memset(samples, 0, byteCount(count));
    }

    // Bytes reserved from data (): the size rounded up to whole 32 bytes.
    static std::size_t paddedBytes(std::int32_t n)
    {
        return (byteCount(n) + alignment - 1) & ~(alignment - 1);
    }

private:
    static std::size_t byteCount(std::int32_t n) { return static_cast<std::size_t>(n) * sizeof(T); }

    static T* allocate(std::int32_t n)
    {
        const std::size_t bytes = paddedBytes(n);
        void* p = ::operator new(bytes, std::align_val_t{storageAlignment});
        std::memset(p, 0, bytes);
        return static_cast<T*>(p);
    }
    static void release(T* p) noexcept
    {
        if (p != nullptr)
            ::operator delete(static_cast<void*>(p), std::align_val_t{storageAlignment});
    }

    std::int32_t count = 0;
    T* samples = nullptr;
};

using AlignedFloatBuffer = AlignedBuffer<float>;
using AlignedDoubleBuffer = AlignedBuffer<double>;
