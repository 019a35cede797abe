// The detail panel's text: the design and its ladder step, the last frame's parts in
// sub-millisecond figures, the light, the threads and the SIMD target, the benchmark command
// that reproduces the current Update, and the design keys with the panel's own. Owns the
// text, kept allocated between frames.
#pragma once

#include <cstdint>
#include <string>

#include "TextLines.h"
#include "logic/Math.h"
#include "logic/Settings.h"

namespace Tmpl
{

// What the panel reports, in microseconds where it is a time.
struct DetailStatus
{
    int64_t updateUs = 0;
    int64_t renderUs = 0;    // the CPU's side of drawing the scene
    int64_t gpuUs = -1;      // the GPU's side, from a frame or two back; -1 before the first
    int64_t frameUs = -1;    // the whole last frame, start to start; -1 before the first ends
    float lightAngle = 0.0f; // degrees, any number of turns
    Vec3 lightPosition;
    uint32_t threadsRan = 1;          // the threads the last Update ran on
    uint32_t threadsAsked = 1;        // -threads, 0 read as the usable CPUs
    uint32_t threadsInUse = 1;        // the pool's: those asked for, at most the usable
    uint32_t threadsUsable = 1;       // the CPUs this process may use
    const char* simdTarget = nullptr; // Highway's name; null for a design without a SIMD loop
};

class DetailPanel : public TextLines
{
public:
    // Clears the text and appends the panel's lines.
    void Build(const Settings& settings, const DetailStatus& status);

    // The voxelbench-bench command that runs the same Update: scene, light position as the
    // shortest text that reads back as the same floats, design and threads.
    static std::string BenchCommand(const Settings& settings, const Vec3& origin, uint32_t threads);
};

} // namespace Tmpl
