// Where a result came from: when it ran, the commit and build that made the binary, and
// the processor it ran on, so that two results can be compared later.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tmpl
{

struct BenchProvenance
{
    std::string time;         // ISO 8601, UTC: "2026-12-31T15:40:00Z"
    std::string commit;       // full hash, or "unknown" when built outside a checkout
    bool commitDirty = false; // the checkout had changes to tracked files when it was built
    std::string compiler;     // "GCC 12.2.0"
    std::string buildType;    // "Release"
    std::string buildFlags;   // the user's, the build type's, the exactness and sanitizer flags
    std::string compiledFor;  // the instruction set the compiler could assume: "x86-64" is baseline
    std::string cpuModel;     // the processor's brand string, or "unknown"
    // Data and unified caches of the first processor, "L1d", "L2", "L3", in bytes.
    std::vector<std::pair<std::string, uint64_t>> caches;
};

BenchProvenance CollectProvenance();

// The data and unified caches of the first processor, from cpuid; empty where it cannot say.
std::vector<std::pair<std::string, uint64_t>> ReadDataCaches();

// "2026-12-31T15:40:00Z" for a count of seconds since 1970 (UTC).
std::string IsoUtcTime(int64_t secondsSinceEpoch);

} // namespace Tmpl
