// What makes the benchmark's rounds cold: before each timed Update a buffer larger than the
// last-level cache is written, so every Update finds the caches as the program's drawing
// leaves them between frames, whatever ran before it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tmpl
{

class CacheEvictor
{
public:
    // Written per eviction: twice the last level, since a cache's replacement is not
    // strictly least recently used and some of a buffer of its size would miss lines.
    static constexpr uint64_t LastLevelFactor = 2;
    // When the processor does not say: larger than the last level of most machines.
    static constexpr uint64_t FallbackLastLevelBytes = 32ull << 20;
    // Written once per line of this size; smaller lines than any x86-64 processor has.
    static constexpr uint64_t LineBytes = 64;

    // The largest of the caches (name, bytes), or the fallback when none is known.
    static uint64_t LastLevelBytes(const std::vector<std::pair<std::string, uint64_t>>& caches);

    // Sized from this processor's caches.
    CacheEvictor();
    explicit CacheEvictor(uint64_t bytes);

    // Writes every cache line of the buffer, with a value of its own each time.
    void Evict();

    uint64_t Bytes() const { return buffer.size(); }
    uint64_t Evictions() const { return evictions; }
    // One byte of the buffer, to see that an eviction wrote it.
    uint8_t ByteAt(uint64_t index) const { return buffer[index]; }

private:
    std::vector<uint8_t> buffer;
    uint64_t evictions = 0;
};

} // namespace Tmpl
