// The profiling report: file names from the run's options and its local end time, the
// text of whole milliseconds and of the detail rows, each written beside its name and
// moved into place whole. A file that cannot be written is reported.
#include "ProfilingReport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <new>

#include "base/Log.h"
#include "base/Utils.h"
#include "logic/Designs.h"

namespace Tmpl
{

namespace
{

// Room for this many frames from the start keeps an ordinary run's loop free of
// allocations; longer runs grow the lists as they go.
constexpr uint64_t InitialSamples = 1 << 16;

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

// Only a complete file takes the name, and never from a file that is already there. On
// failure reason holds the system's words for it.
bool WriteNewFile(const OutputFolder& folder, const std::string& name, const std::string& text,
                  std::string& reason)
{
    TemporaryFile temporary(folder);
    if (temporary.Create(name, text) && temporary.MoveTo(name))
        return true;
    reason = LastFileError();
    return false;
}

// A busy second gives every run the same name; this many runs of one second keep theirs.
constexpr uint32_t MaxNumberedNames = 1000;

} // namespace

std::string ProfilingReport::NumberedName(const std::string& name, uint32_t number)
{
    if (number <= 1)
        return name;
    const std::string extension = ".csv";
    const bool hasExtension = name.size() >= extension.size() &&
                              name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    const std::string stem = hasExtension ? name.substr(0, name.size() - extension.size()) : name;
    return stem + "_" + std::to_string(number) + (hasExtension ? extension : "");
}

ProfilingReport::ProfilingReport(uint64_t frameCount)
{
    try
    {
        const size_t room = static_cast<size_t>(std::min(frameCount, InitialSamples));
        samples.reserve(room);
        frames.reserve(room);
    }
    catch (const std::bad_alloc&)
    {
        // Then the lists grow from nothing, or the first Add says it cannot.
    }
}

bool ProfilingReport::Add(int64_t sample)
{
    FrameTimes frame;
    frame.frameUs = sample;
    return Add(frame);
}

bool ProfilingReport::Add(const FrameTimes& frame)
{
    try
    {
        samples.push_back(frame.frameUs);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    try
    {
        frames.push_back(frame);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Both lists keep the same frames.
        samples.pop_back();
        return false;
    }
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
    if (!LocalTime(time, local))
        local = UtcTime(seconds);

    const int32_t sceneNumber = static_cast<int32_t>(scene) + 1;
    char date[64] = {};
    std::snprintf(date, sizeof(date), "%04d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string("profiling_logic_") + LogicShortName(logic) + "_scene_" + std::to_string(sceneNumber) +
           "_samples_" + std::to_string(frameCount) + "_" + date + ".csv";
}

std::string ProfilingReport::DetailFileName(const std::string& reportName)
{
    const std::string extension = ".csv";
    const bool hasExtension =
        reportName.size() >= extension.size() &&
        reportName.compare(reportName.size() - extension.size(), extension.size(), extension) == 0;
    const std::string stem =
        hasExtension ? reportName.substr(0, reportName.size() - extension.size()) : reportName;
    return stem + "_detail.csv";
}

std::string ProfilingReport::ReportText() const
{
    const char* lineEnd = TextLineEnd();
    std::string text;
    text.reserve(samples.size() * 6);
    for (const int64_t sample : samples)
    {
        // Spans come from a steady clock; a negative one, should it come, counts as 0 ms.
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
        std::snprintf(row, sizeof(row),
                      "%" PRIu64 ",%s,%" PRId64 ",%" PRId64 ",%s,%" PRId64 ",%" PRIu64 ",%" PRIu32,
                      static_cast<uint64_t>(k), LogicShortName(frame.logic), frame.updateUs, frame.renderUs,
                      gpu, frame.frameUs, frame.culled, frame.threads);
        text += row;
        text += lineEnd;
    }
    return text;
}

std::string ProfilingReport::PlaceReport(const OutputFolder& folder, const std::string& name) const
{
    TemporaryFile temporary(folder);
    bool created = false;
    std::string tried = name;
    // The system's words, read at the failure: later calls (and the log's own writes) change them.
    std::string reason;
    for (uint32_t number = 1; number <= MaxNumberedNames; ++number)
    {
        const std::string candidate = NumberedName(name, number);
        // A taken detail name would leave the report without its details beside it.
        if (folder.Exists(candidate) || folder.Exists(DetailFileName(candidate)))
            continue;
        tried = candidate;
        LOG(Info, "Application") << "Writing sample data to \""
                                 << EscapeControlCharacters(folder.Path() + candidate) << "\".";
        if (!created && !(created = temporary.Create(candidate, ReportText())))
        {
            reason = LastFileError();
            break;
        }
        if (temporary.MoveTo(candidate))
            return candidate;
        reason = LastFileError();
        // Taken since it was looked at (another run in the same second): the next number.
        if (!folder.Exists(candidate))
            break;
    }
    if (!created && tried == name && folder.Exists(name))
        LOG(Error, "Application") << "Failed to write sample data to \""
                                  << EscapeControlCharacters(folder.Path() + name) << "\". Every name up to _"
                                  << MaxNumberedNames << " is taken.";
    else
        LOG(Error, "Application") << "Failed to write sample data to \""
                                  << EscapeControlCharacters(folder.Path() + tried) << "\" ("
                                  << EscapeControlCharacters(reason) << ").";
    return {};
}

bool ProfilingReport::Write(const OutputFolder& folder, const std::string& name) const
{
    const std::string placed = PlaceReport(folder, name);
    if (placed.empty())
        return false;
    const std::string detailName = DetailFileName(placed);
    std::string reason;
    if (!WriteNewFile(folder, detailName, DetailText(), reason))
    {
        LOG(Error, "Application") << "Failed to write frame details to \""
                                  << EscapeControlCharacters(folder.Path() + detailName) << "\" ("
                                  << EscapeControlCharacters(reason) << ").";
        return false;
    }
    LOG(Info, "Application") << "Finished writing sample data.";
    return true;
}

} // namespace Tmpl
