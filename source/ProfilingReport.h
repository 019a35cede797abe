// The profiling report: the frame times of one profiling run, in microseconds and frame
// order, and the two CSV files they are written to: one whole-millisecond line per frame,
// and beside it the detail file with each frame's parts in microseconds.
// Owns the frame lists, which grow with the run: a count asked for is never allocated up
// front, so a run cut short or one too long for memory keeps what it measured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/Settings.h"

namespace Tmpl
{

class OutputFolder;

// One measured frame's parts, in microseconds.
struct FrameTimes
{
    LogicType logic = LogicType::ObjectOriented;
    int64_t updateUs = 0;
    int64_t renderUs = 0; // the CPU's side of drawing the scene
    int64_t gpuUs = -1;   // the GPU's side; -1 while (or when) no timer result came
    int64_t frameUs = 0;  // update, render and buffer swap
    uint64_t culled = 0;
    uint32_t threads = 1; // the threads the frame's Update ran on
};

class ProfilingReport
{
public:
    static constexpr const char* DetailHeader =
        "frame,logic,update_us,render_us,gpu_us,frame_us,culled,threads";

    explicit ProfilingReport(uint64_t frameCount);

    // A frame known only by its whole time. False when there is no memory left for one
    // more frame (the run should end there).
    bool Add(int64_t sample);
    bool Add(const FrameTimes& frame);
    // The GPU's time of an earlier frame, which the timer queries give a frame or two late.
    void SetGpuTime(uint64_t frame, int64_t microseconds);

    const std::vector<int64_t>& GetSamples() const { return samples; }
    const std::vector<FrameTimes>& GetFrames() const { return frames; }

    // "profiling_logic_<design>_scene_<1|2|3>_samples_<count>_<yyyy_mm_dd_hh_mm_ss>.csv", the
    // design by its short name (ood, dod-scalar, dod, pruned)
    // with the local date and time of the given second since 1970.
    static std::string FileName(LogicType logic, SceneSize scene, uint64_t frameCount, int64_t seconds);
    // The detail file beside a report: "<report without .csv>_detail.csv".
    static std::string DetailFileName(const std::string& reportName);
    // The name a report takes when the ones before are taken: the name itself for 1, else
    // "<name without .csv>_<number>.csv".
    static std::string NumberedName(const std::string& name, uint32_t number);

    // The report's text (one whole-millisecond line per frame) and the detail file's
    // (a header, then one row per frame), with this system's line ends.
    std::string ReportText() const;
    std::string DetailText() const;

    // Creates the report in folder with one line per sample, then the detail file beside
    // it, and logs the outcome. The report takes the first numbered name (NumberedName) whose
    // report and detail names are both free. Each file is written whole or not at all and
    // never over a file that exists, and the temporary it is written to first never outlives
    // the call; the detail file is only tried once the report stands. False when either
    // could not be written.
    bool Write(const OutputFolder& folder, const std::string& name) const;

private:
    // The name the report was moved into place under; "" when it could not be.
    std::string PlaceReport(const OutputFolder& folder, const std::string& name) const;

    std::vector<int64_t> samples;
    std::vector<FrameTimes> frames;
};

} // namespace Tmpl
