// The profiling report: the frame times of one profiling run, in microseconds and frame
// order, and the CSV file they are written to (one whole-millisecond line per frame).
// Owns the sample list, which grows with the run: a count asked for is never allocated
// up front, so a run cut short or one too long for memory keeps what it measured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/Settings.h"

namespace Tmpl
{

class OutputFolder;

class ProfilingReport
{
public:
    explicit ProfilingReport(uint64_t frameCount);

    // False when there is no memory left for one more sample (the run should end there).
    bool Add(int64_t sample);
    const std::vector<int64_t>& GetSamples() const { return samples; }

    // "profiling_logic_<ood|dod>_scene_<1|2|3>_samples_<count>_<yyyy_mm_dd_hh_mm_ss>.csv"
    // with the local date and time of the given second since 1970.
    static std::string FileName(LogicType logic, SceneSize scene, uint64_t frameCount, int64_t seconds);

    // Creates the file name in folder with one line per sample and logs the outcome. False,
    // with nothing left behind, when it could not be written whole or a file of that name
    // exists; the temporary it is written to first never outlives the call.
    bool Write(const OutputFolder& folder, const std::string& name) const;

private:
    std::vector<int64_t> samples;
};

} // namespace Tmpl
