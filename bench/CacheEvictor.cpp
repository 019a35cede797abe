// Sizing and writing the eviction buffer.
#include "CacheEvictor.h"

#include "BenchProvenance.h"

#include <algorithm>

namespace Tmpl
{

uint64_t CacheEvictor::LastLevelBytes(const std::vector<std::pair<std::string, uint64_t>>& caches)
{
    uint64_t largest = 0;
    for (const auto& [name, bytes] : caches)
        largest = std::max(largest, bytes);
    return largest > 0 ? largest : FallbackLastLevelBytes;
}

CacheEvictor::CacheEvictor() : CacheEvictor(LastLevelFactor * LastLevelBytes(ReadDataCaches())) {}

CacheEvictor::CacheEvictor(uint64_t bytes) : buffer(bytes, 0) {}

void CacheEvictor::Evict()
{
    ++evictions;
    // One plain read and write per line: a large memset would use stores that pass the caches
    // by, and evict nothing. A new value each time, so that no pass writes what is there.
    const uint8_t value = static_cast<uint8_t>(evictions | 1);
    uint8_t* const bytes = buffer.data();
    for (size_t at = 0; at < buffer.size(); at += LineBytes)
        bytes[at] = static_cast<uint8_t>(bytes[at] + value);
}

} // namespace Tmpl
