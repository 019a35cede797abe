// The command line: reads the program's options into a copy of the start-up state
// (settings, profiling switch and frame count) and builds the help text.
// Owns nothing but that copy; showing the help is the caller's business.
#pragma once

#include <cstdint>
#include <string>

#include "logic/Settings.h"

namespace Tmpl
{

class CommandLine
{
public:
    static constexpr uint64_t MaxFrameCount = 10000000;

    enum class Outcome
    {
        Start,   // go on with the options read
        Help,    // the help was asked for
        Refused, // an unknown option or an unusable value: the help, then a failing exit
    };

    CommandLine(const Settings& settings, bool profiling, uint64_t profileFrameCount);

    // Walks the arguments from left to right and logs what it applies or refuses.
    Outcome Parse(int32_t argc, const char* const* argv);

    // The help text, one line feed after every line, with the frame count in force.
    std::string GetHelpText() const;

    const Settings& GetSettings() const { return settings; }
    bool IsProfiling() const { return profiling; }
    uint64_t GetProfileFrameCount() const { return profileFrameCount; }

private:
    enum class Step
    {
        Next,     // go on with the following argument
        Skip,     // the following argument was consumed as a value
        ShowHelp, // stop walking and show the help
        Refuse,   // stop walking: an argument cannot be used
    };

    Step ApplyOption(const std::string& arg, const char* value);
    Step ApplyFrameCount(const char* value);
    Step ApplyThreadCount(const char* value);
    Step ApplySceneSize(const char* value);

    Settings settings;
    bool profiling;
    uint64_t profileFrameCount;
};

} // namespace Tmpl
