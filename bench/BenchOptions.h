// The benchmark's command line: the options with their defaults, the parser, and the help
// text, whose variant list comes from the variant table.
#pragma once

#include "logic/Math.h"
#include "logic/Settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tmpl
{

// Exit codes, listed by --help.
constexpr int ExitAgreed = 0;
constexpr int ExitDisagreed = 1;
constexpr int ExitBadArguments = 2;
constexpr int ExitStandardOutputFailed = 3;
constexpr int ExitOutputFileFailed = 4;

// Over the orbit, round k puts the light at k * 360 / rounds degrees; at least this many rounds.
constexpr uint64_t MinOrbitPoints = 8;

// One point the light is put at: on its orbit (with its angle) or anywhere (--origin).
struct BenchOrigin
{
    Vec3 point;
    bool onOrbit = true;
    float angle = 0.0f; // degrees, when on the orbit
};

struct BenchOptions
{
    SceneSize scene = SceneSize::Small;
    float scale = 1.0f;
    bool sceneGiven = false;
    bool scaleGiven = false;
    Vec3 origin = {0.0f, 0.0f, 0.0f}; // with --angle or --origin: the one point of every round
    float angle = 0.0f;
    bool originGiven = false;
    bool angleGiven = false;
    float jitter = 0.0f;
    std::vector<size_t> variants;     // indices into BenchVariants(), in table order
    uint64_t repeat = MinOrbitPoints; // rounds; over the orbit raised to MinOrbitPoints
    uint32_t threads = 1;             // 0: every usable CPU
    bool json = false;
    std::string outputPath;
    bool help = false;
    bool list = false;

    // A point pinned by --angle or --origin, instead of the orbit.
    bool Pinned() const { return angleGiven || originGiven; }
};

// The points of the rounds: the pinned one, or one per round around the orbit. Round k runs
// from origins[k % origins.size()].
std::vector<BenchOrigin> BenchOrigins(const BenchOptions& options);

struct ParsedArguments
{
    bool ok = false;
    std::string error; // one line, when not ok
};

ParsedArguments ParseBenchArguments(int argc, char** argv, BenchOptions& options);

std::string BenchUsage();
std::string BenchHelp();

// The named size generated at this scale, or "custom".
const char* SceneName(float scale);

// The shortest text that reads back as the same float ("1.4", not "1.39999998").
std::string ShortestText(float value);

} // namespace Tmpl
