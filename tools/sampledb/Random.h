#pragma once

#include <cstdint>
#include <span>

// splitmix64: one seed gives the same sample on every machine and compiler,
// which the standard library's distributions do not promise.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // In [0, 1).
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    // In [0, bound).
    std::uint32_t below(std::uint32_t bound) { return std::uint32_t(((next() >> 32) * bound) >> 32); }
    int between(int low, int high) { return low + int(below(std::uint32_t(high - low + 1))); }
    bool chance(double probability) { return unit() < probability; }

    template <typename T>
    const T &pick(std::span<const T> items) { return items[below(std::uint32_t(items.size()))]; }

private:
    std::uint64_t m_state;
};
