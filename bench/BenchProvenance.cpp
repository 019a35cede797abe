// Provenance: the build's facts compiled in (BenchBuildInfo.h, generated at build time),
// the processor's from cpuid, the time from the system clock.
#include "BenchProvenance.h"

#include "BenchBuildInfo.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VOXELBENCH_HAS_CPUID 1
#endif

namespace Tmpl
{

namespace
{

std::string CompilerName()
{
#if defined(__clang__)
    return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "unknown";
#endif
}

// The x86-64 level the compiler's own target macros show; wider SIMD is picked at run time.
const char* CompiledFor()
{
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
    return "x86-64-v4";
#elif defined(__AVX2__) && defined(__FMA__) && defined(__BMI2__)
    return "x86-64-v3";
#elif defined(__SSE4_2__) && defined(__POPCNT__)
    return "x86-64-v2";
#elif defined(__x86_64__)
    return "x86-64";
#else
    return "unknown";
#endif
}

#ifdef VOXELBENCH_HAS_CPUID
struct CpuidWords
{
    unsigned a = 0, b = 0, c = 0, d = 0;
};

CpuidWords Cpuid(unsigned leaf, unsigned subleaf = 0)
{
    CpuidWords words;
    __cpuid_count(leaf, subleaf, words.a, words.b, words.c, words.d);
    return words;
}

std::string CpuModel()
{
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u)
        return "unknown";
    char brand[49] = {};
    for (unsigned k = 0; k < 3; ++k)
    {
        const CpuidWords words = Cpuid(0x80000002u + k);
        std::memcpy(brand + 16 * k, &words, 16);
    }
    // The brand string is padded with spaces on either side.
    std::string model(brand);
    const size_t first = model.find_first_not_of(' ');
    const size_t last = model.find_last_not_of(' ');
    return first == std::string::npos ? "unknown" : model.substr(first, last - first + 1);
}

} // namespace

// Deterministic cache parameters: leaf 4 on Intel, 0x8000001D on AMD (same layout).
std::vector<std::pair<std::string, uint64_t>> ReadDataCaches()
{
    const CpuidWords vendor = Cpuid(0);
    const bool amd = vendor.b == 0x68747541u; // "Auth"enticAMD
    const unsigned leaf = amd ? 0x8000001Du : 4u;
    const unsigned maximum = amd ? __get_cpuid_max(0x80000000u, nullptr) : vendor.a;
    std::vector<std::pair<std::string, uint64_t>> caches;
    if (maximum < leaf)
        return caches;
    for (unsigned index = 0; index < 16; ++index)
    {
        const CpuidWords words = Cpuid(leaf, index);
        const unsigned type = words.a & 0x1f; // 0 none, 1 data, 2 instruction, 3 unified
        if (type == 0)
            break;
        if (type == 2)
            continue;
        const unsigned level = (words.a >> 5) & 7;
        const uint64_t ways = ((words.b >> 22) & 0x3ff) + 1;
        const uint64_t partitions = ((words.b >> 12) & 0x3ff) + 1;
        const uint64_t lineSize = (words.b & 0xfff) + 1;
        const uint64_t sets = uint64_t{words.c} + 1;
        const std::string name = "L" + std::to_string(level) + (type == 1 ? "d" : "");
        caches.emplace_back(name, ways * partitions * lineSize * sets);
    }
    return caches;
}
#else
std::string CpuModel()
{
    return "unknown";
}

} // namespace

std::vector<std::pair<std::string, uint64_t>> ReadDataCaches()
{
    return {};
}
#endif

std::string IsoUtcTime(int64_t secondsSinceEpoch)
{
    using namespace std::chrono;
    const sys_seconds time{seconds{secondsSinceEpoch}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    char text[40];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

BenchProvenance CollectProvenance()
{
    BenchProvenance provenance;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    provenance.time = IsoUtcTime(std::chrono::floor<std::chrono::seconds>(now).count());
    provenance.commit = VOXELBENCH_COMMIT;
    provenance.commitDirty = VOXELBENCH_COMMIT_DIRTY;
    provenance.compiler = CompilerName();
    provenance.buildType = VOXELBENCH_BUILD_TYPE;
    provenance.buildFlags = VOXELBENCH_BUILD_FLAGS;
    provenance.compiledFor = CompiledFor();
    provenance.cpuModel = CpuModel();
    provenance.caches = ReadDataCaches();
    return provenance;
}

} // namespace Tmpl
