// The GPU's time for a stretch of each frame's GL commands, through a small ring of
// GL_TIME_ELAPSED queries whose results are collected a frame or two later, when they
// are ready, so that asking never makes the CPU wait for the GPU. Owns the query objects.
#pragma once

#include <array>
#include <cstdint>

namespace Tmpl
{

class GpuTimer
{
public:
    // Frames whose results may be outstanding at once; a frame that finds all of them
    // still pending goes untimed instead of waiting.
    static constexpr uint32_t QueryCount = 4;

    struct Result
    {
        uint64_t frame = 0;
        int64_t microseconds = 0;
    };

    // Needs a current OpenGL context.
    GpuTimer();
    ~GpuTimer();
    GpuTimer(const GpuTimer&) = delete;
    GpuTimer& operator=(const GpuTimer&) = delete;

    // Brackets the commands of one frame; false when the frame goes untimed.
    bool Begin(uint64_t frame);
    void End();

    // The oldest outstanding frame's result if the GPU has it ready; false otherwise.
    // Results come in the order the frames began.
    bool Poll(Result& result);
    // The same, but waits for the result: for the end of a run, outside any measured span.
    bool Wait(Result& result);

    // The last result that arrived, -1 before the first.
    int64_t GetLatestMicroseconds() const { return latestMicroseconds; }
    uint32_t GetPendingCount() const { return pendingCount; }

private:
    bool Collect(Result& result, bool wait);

    std::array<uint32_t, QueryCount> queries = {};
    std::array<uint64_t, QueryCount> frames = {};
    uint32_t oldest = 0;
    uint32_t pendingCount = 0;
    bool running = false;
    int64_t latestMicroseconds = -1;
};

} // namespace Tmpl
