// The command line: options are matched whole and case-insensitively, from left to right,
// a later option overriding an earlier one. Counts are read as decimal floating point.
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>

#include "base/Log.h"
#include "base/Text.h"
#include "logic/Scene.h"
#include "logic/WorkerPool.h"

namespace Tmpl
{

namespace
{

bool IsHelpOption(const std::string& arg)
{
    return arg == "-help" || arg == "--help" || arg == "/help" || arg == "-?" || arg == "--?" || arg == "/?";
}

// True when the text begins with a number; value is then that number.
bool BeginsWithNumber(const char* text, double& value)
{
    if (!text)
        return false;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text;
}

// A count is refused when it is negative, not finite or above the limit; fractions are cut.
bool IsValidCount(double value, double limit)
{
    return std::isfinite(value) && value >= 0.0 && value <= limit;
}

} // namespace

CommandLine::CommandLine(const Settings& settings, bool profiling, uint64_t profileFrameCount)
    : settings(settings), profiling(profiling), profileFrameCount(profileFrameCount)
{
}

bool CommandLine::Parse(int32_t argc, const char* const* argv)
{
    if (argc <= 1)
        return true;

    std::string joined;
    for (int32_t i = 1; i < argc; ++i)
    {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    LOG(Info, "Application") << "Command line: \"" << EscapeControlCharacters(joined) << "\"";

    for (int32_t i = 1; i < argc; ++i)
    {
        const std::string arg = ToLowerUtf8(argv[i]);
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const Step step = ApplyOption(arg, value);
        if (step == Step::ShowHelp)
            return false;
        if (step == Step::Skip)
            ++i;
    }
    return true;
}

CommandLine::Step CommandLine::ApplyOption(const std::string& arg, const char* value)
{
    if (IsHelpOption(arg))
        return Step::ShowHelp;
    if (arg == "-profile" || arg == "-profiling")
    {
        LOG(Info, "Application") << "Enabling profiling mode.";
        profiling = true;
        return ApplyFrameCount(value);
    }
    if (arg == "-threads")
        return ApplyThreadCount(value);
    if (arg == "-dod")
    {
        settings.logicType = LogicType::DataOriented;
        return Step::Next;
    }
    if (arg == "-ood" || arg == "-oop")
    {
        settings.logicType = LogicType::ObjectOriented;
        return Step::Next;
    }
    if (arg == "-scene")
        return ApplySceneSize(value);

    LOG(Error, "Application") << "Unknown command line option \"" << EscapeControlCharacters(arg) << "\".";
    return Step::ShowHelp;
}

CommandLine::Step CommandLine::ApplyFrameCount(const char* value)
{
    double count = 0.0;
    if (!BeginsWithNumber(value, count))
        return Step::Next; // not a count: read it as the next option
    if (!IsValidCount(count, static_cast<double>(MaxFrameCount)))
    {
        LOG(Error, "Application") << "Invalid frame count \"" << EscapeControlCharacters(value) << "\".";
        return Step::ShowHelp;
    }
    profileFrameCount = static_cast<uint64_t>(count);
    return Step::Skip;
}

CommandLine::Step CommandLine::ApplyThreadCount(const char* value)
{
    double count = 0.0;
    if (!BeginsWithNumber(value, count))
        return Step::Next;
    if (!IsValidCount(count, static_cast<double>(MaxThreadCount)))
    {
        LOG(Error, "Application") << "Invalid thread count \"" << EscapeControlCharacters(value) << "\".";
        return Step::ShowHelp;
    }
    settings.threadCount = static_cast<uint32_t>(count);
    return Step::Skip;
}

CommandLine::Step CommandLine::ApplySceneSize(const char* value)
{
    if (!value)
        return Step::Next;
    const std::string size = ToLowerUtf8(value);
    if (!ParseSceneSize(size, settings.sceneSize))
        LOG(Error, "Application") << "Unknown scene size \"" << EscapeControlCharacters(size) << "\".";
    return Step::Skip;
}

std::string CommandLine::GetHelpText() const
{
    std::string text;
    text += "Example of data-oriented design, by Vessarolt.\n";
    text += "\n";
    text += "   -help\n";
    text += "        Display this help text and exit.\n";
    text += "\n";
    text += "   -profiling [FRAME_COUNT]\n";
    text += "        Enable profiling mode with a default frame count of " +
            std::to_string(profileFrameCount) + ".\n";
    text += "\n";
    text += "   -dod\n";
    text += "        Use data-oriented design logic.\n";
    text += "\n";
    text += "   -ood\n";
    text += "        Use object-oriented design logic (default).\n";
    text += "\n";
    text += "   -scene {SMALL|MEDIUM|LARGE}\n";
    text += "        Set the scene size on start-up.\n";
    text += "\n";
    text += "   -threads [COUNT]\n";
    text += "        Run the culling pass on COUNT worker threads (default 1, 0 = all cores).\n";
    return text;
}

} // namespace Tmpl
