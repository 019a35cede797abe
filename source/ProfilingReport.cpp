// The profiling report: file names from the run's options and its local end time, the
// text of whole milliseconds and of the detail rows, each written beside its name and
// moved into place whole. A file that cannot be written is reported.
#include "ProfilingReport.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{

namespace
{

// Only a complete file takes the name, and never from a file that is already there.
bool WriteNewFile(const std::string& path, const std::string& text)
{
    std::string temporary;
    bool written = WriteTemporaryFile(path, text, temporary);
    if (written && !MoveFileNoReplace(temporary, path))
    {
        RemoveFile(temporary);
        written = false;
    }
    return written;
}

} // namespace

ProfilingReport::ProfilingReport(uint64_t frameCount)
{
    samples.reserve(frameCount);
    frames.reserve(frameCount);
}

void ProfilingReport::Add(int64_t sample)
{
    FrameTimes frame;
    frame.frameUs = sample;
    Add(frame);
}

void ProfilingReport::Add(const FrameTimes& frame)
{
    samples.push_back(frame.frameUs);
    frames.push_back(frame);
}

void ProfilingReport::SetGpuTime(uint64_t frame, int64_t microseconds)
{
    if (frame < frames.size())
        frames[frame].gpuUs = microseconds;
}

std::string ProfilingReport::FileName(LogicType logic, SceneSize scene, uint64_t frameCount, int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    LocalTime(time, local);

    const int32_t sceneNumber = static_cast<int32_t>(scene) + 1;
    char date[64] = {};
    std::snprintf(date, sizeof(date), "%04d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string("profiling_logic_") + LogicShortName(logic) + "_scene_" + std::to_string(sceneNumber) +
           "_samples_" + std::to_string(frameCount) + "_" + date + ".csv";
}

std::string ProfilingReport::DetailFileName(const std::string& reportPath)
{
    const std::string extension = ".csv";
    const bool hasExtension =
        reportPath.size() >= extension.size() &&
        reportPath.compare(reportPath.size() - extension.size(), extension.size(), extension) == 0;
    const std::string stem =
        hasExtension ? reportPath.substr(0, reportPath.size() - extension.size()) : reportPath;
    return stem + "_detail.csv";
}

std::string ProfilingReport::ReportText() const
{
    const char* lineEnd = TextLineEnd();
    std::string text;
    text.reserve(samples.size() * 6);
    for (const int64_t sample : samples)
    {
        // A clock set back mid-frame gives a negative span; it counts as 0 ms.
        const uint64_t milliseconds = sample > 0 ? static_cast<uint64_t>(sample / 1000) : 0;
        text += std::to_string(milliseconds);
        text += lineEnd;
    }
    return text;
}

std::string ProfilingReport::DetailText() const
{
    const char* lineEnd = TextLineEnd();
    std::string text = DetailHeader;
    text += lineEnd;
    char row[256];
    for (size_t k = 0; k < frames.size(); ++k)
    {
        const FrameTimes& frame = frames[k];
        // No timer result leaves the field empty rather than inventing a time.
        char gpu[32] = "";
        if (frame.gpuUs >= 0)
            std::snprintf(gpu, sizeof(gpu), "%" PRId64, frame.gpuUs);
        std::snprintf(row, sizeof(row), "%" PRIu64 ",%s,%" PRId64 ",%" PRId64 ",%s,%" PRId64 ",%" PRIu64,
                      static_cast<uint64_t>(k), LogicShortName(frame.logic), frame.updateUs, frame.renderUs,
                      gpu, frame.frameUs, frame.culled);
        text += row;
        text += lineEnd;
    }
    return text;
}

bool ProfilingReport::Write(const std::string& path) const
{
    LOG(Info, "Application") << "Writing sample data to \"" << path << "\".";
    bool written = WriteNewFile(path, ReportText());
    if (!written)
        LOG(Error, "Application") << "Failed to write sample data to \"" << path << "\".";
    if (written)
    {
        const std::string detailPath = DetailFileName(path);
        written = WriteNewFile(detailPath, DetailText());
        if (!written)
            LOG(Error, "Application") << "Failed to write frame details to \"" << detailPath << "\".";
    }
    LOG(Info, "Application") << "Finished writing sample data.";
    return written;
}

} // namespace Tmpl
