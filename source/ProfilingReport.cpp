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

namespace
{

// The UTC calendar time of a second since 1970, for when the system has no local time for it
// (Windows's ends with the year 3000). Days to a civil date in the proleptic Gregorian
// calendar, counted in 400-year eras that start on 1 March.
std::tm UtcTime(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t second = seconds % 86400;
    if (second < 0)
    {
        second += 86400;
        --days;
    }
    const int64_t shifted = days + 719468; // days from 0000-03-01
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    std::tm utc{};
    utc.tm_year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    utc.tm_mon = static_cast<int>(month - 1);
    utc.tm_mday = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    utc.tm_hour = static_cast<int>(second / 3600);
    utc.tm_min = static_cast<int>(second / 60 % 60);
    utc.tm_sec = static_cast<int>(second % 60);
    return utc;
}

} // namespace

std::string ProfilingReport::FileName(LogicType logic, SceneSize scene, uint64_t frameCount, int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!LocalTime(time, local))
        local = UtcTime(seconds);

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
