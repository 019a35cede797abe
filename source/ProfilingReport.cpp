// The profiling report: file name from the run's options and its local end time, and
// the text file of whole milliseconds, written beside its name and moved into place whole.
// A file that cannot be written is reported.
#include "ProfilingReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <new>

#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{

// Room for this many samples from the start keeps an ordinary run's loop free of
// allocations; longer runs grow the list as they go.
constexpr uint64_t InitialSamples = 1 << 16;

ProfilingReport::ProfilingReport(uint64_t frameCount)
{
    try
    {
        samples.reserve(static_cast<size_t>(std::min(frameCount, InitialSamples)));
    }
    catch (const std::bad_alloc&)
    {
        // Then the list grows from nothing, or the first Add says it cannot.
    }
}

bool ProfilingReport::Add(int64_t sample)
{
    try
    {
        samples.push_back(sample);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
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

namespace
{

// A temporary file that is removed unless it was moved into place, whatever ends the write
// early (an exception included).
class TemporaryFile
{
public:
    explicit TemporaryFile(const OutputFolder& folder) : folder(folder) {}
    ~TemporaryFile()
    {
        if (!name.empty())
            folder.RemoveFile(name);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Create(const std::string& finalName, const std::string& text)
    {
        return folder.WriteTemporaryFile(finalName, text, name);
    }
    bool MoveTo(const std::string& finalName)
    {
        if (!folder.MoveFileNoReplace(name, finalName))
            return false;
        name.clear();
        return true;
    }

private:
    const OutputFolder& folder;
    std::string name;
};

} // namespace

bool ProfilingReport::Write(const OutputFolder& folder, const std::string& name) const
{
    const std::string path = EscapeControlCharacters(folder.Path() + name);
    LOG(Info, "Application") << "Writing sample data to \"" << path << "\".";
    std::string text;
    text.reserve(samples.size() * 4);
    for (const int64_t sample : samples)
    {
        // A clock set back mid-frame gives a negative span; it counts as 0 ms.
        const uint64_t milliseconds = sample > 0 ? static_cast<uint64_t>(sample / 1000) : 0;
        text += std::to_string(milliseconds);
        text += '\n';
    }
    // Only a complete report takes the name, and never from a file that is already there.
    TemporaryFile temporary(folder);
    const bool written = temporary.Create(name, text) && temporary.MoveTo(name);
    if (!written)
        LOG(Error, "Application") << "Failed to write sample data to \"" << path << "\".";
    LOG(Info, "Application") << "Finished writing sample data.";
    return written;
}

} // namespace Tmpl
