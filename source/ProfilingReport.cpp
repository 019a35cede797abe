// The profiling report: file name from the run's options and its local end time, and
// the text file of whole milliseconds. A file that cannot be written is reported.
#include "ProfilingReport.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{

ProfilingReport::ProfilingReport(uint64_t frameCount)
{
    samples.reserve(frameCount);
}

std::string ProfilingReport::FileName(LogicType logic, SceneSize scene, uint64_t frameCount, int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    LocalTime(time, local);

    const char* logicName = logic == LogicType::ObjectOriented ? "ood" : "dod";
    const int32_t sceneNumber = static_cast<int32_t>(scene) + 1;
    char date[64] = {};
    std::snprintf(date, sizeof(date), "%04d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string("profiling_logic_") + logicName + "_scene_" + std::to_string(sceneNumber) +
           "_samples_" + std::to_string(frameCount) + "_" + date + ".csv";
}

bool ProfilingReport::Write(const std::string& path) const
{
    LOG(Info, "Application") << "Writing sample data to \"" << path << "\".";
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    bool written = file.is_open();
    if (written)
    {
        for (const int64_t sample : samples)
        {
            // A clock set back mid-frame gives a negative span; it counts as 0 ms.
            const uint64_t milliseconds = sample > 0 ? static_cast<uint64_t>(sample / 1000) : 0;
            file << milliseconds << '\n';
        }
        file.close();
        written = !file.fail();
    }
    if (!written)
        LOG(Error, "Application") << "Failed to write sample data to \"" << path << "\".";
    LOG(Info, "Application") << "Finished writing sample data.";
    return written;
}

} // namespace Tmpl
