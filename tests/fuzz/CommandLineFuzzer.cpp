// libFuzzer target for the command line: the input, split at NUL bytes, is the argument list.
// Whatever the arguments, the counts stay within their limits, only the option fields change,
// options and values are case-insensitive, a later option overrides an earlier one, and the
// arguments reach the log as valid UTF-8 without controls or line separators.
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FuzzCheck.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "logic/Designs.h"
#include "logic/WorkerPool.h"

namespace Tmpl
{
namespace
{

constexpr size_t MaxArguments = 64;
constexpr uint64_t DefaultFrameCount = 100;

struct Outcome
{
    bool start;
    Settings settings;
    bool profiling;
    uint64_t frameCount;
    std::string helpText;
};

bool operator==(const Settings& a, const Settings& b)
{
    return a.logicType == b.logicType && a.cameraMode == b.cameraMode && a.sceneSize == b.sceneSize &&
           a.lightRotation == b.lightRotation && a.culling == b.culling && a.showHelp == b.showHelp &&
           a.showCulledState == b.showCulledState && a.voxelHalfSize == b.voxelHalfSize &&
           a.threadCount == b.threadCount;
}

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.start == b.start && a.settings == b.settings && a.profiling == b.profiling &&
           a.frameCount == b.frameCount && a.helpText == b.helpText;
}

std::vector<std::string> SplitArguments(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;
    if (size > 0)
        arguments.emplace_back();
    for (size_t at = 0; at < size && arguments.size() <= MaxArguments; ++at)
    {
        if (data[at] == '\0')
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[at]);
    }
    return arguments;
}

Outcome Parse(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv = {"voxelbench"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    CommandLine commandLine(Settings{}, false, DefaultFrameCount);
    const bool start =
        commandLine.Parse(static_cast<int32_t>(argv.size()), argv.data()) == CommandLine::Outcome::Start;
    return {start, commandLine.GetSettings(), commandLine.IsProfiling(), commandLine.GetProfileFrameCount(),
            commandLine.GetHelpText()};
}

void CheckBounds(const Outcome& outcome)
{
    const Settings& settings = outcome.settings;
    Require(outcome.frameCount <= CommandLine::MaxFrameCount, "the frame count stays within its limit");
    Require(settings.threadCount <= MaxThreadCount, "the thread count stays within its limit");
    Require(DesignOf(settings.logicType).type == settings.logicType, "the logic is one of the designs");
    Require(settings.sceneSize >= SceneSize::Small && settings.sceneSize <= SceneSize::Large,
            "the scene size is one of the three");

    Settings untouched = settings;
    const Settings defaults;
    untouched.logicType = defaults.logicType;
    untouched.sceneSize = defaults.sceneSize;
    untouched.threadCount = defaults.threadCount;
    Require(untouched == defaults, "only the logic, scene size and thread count are options");
    Require(outcome.helpText.find("default frame count of " + std::to_string(outcome.frameCount) + ".") !=
                std::string::npos,
            "the help text names the frame count in force");
}

// Controls (C0, DEL, C1), U+2028, U+2029, or bytes that are not UTF-8: text that is not
// UTF-8 does not come back the same from UTF-32 (bad bytes turn into U+FFFD).
bool HasControlCharacter(const std::string& text)
{
    if (text.empty())
        return false;
    int32_t errors = TextOk;
    const size_t size = DecodeUtf8ToUtf32(text.data(), text.size(), nullptr, 0, &errors);
    std::u32string points(size / 4, U'\0');
    DecodeUtf8ToUtf32(text.data(), text.size(), points.data(), size, &errors);
    std::string again;
    for (const char32_t c : points)
    {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            return true;
        char bytes[4] = {};
        char* end = bytes;
        EncodeCodePoint(c, &end, sizeof(bytes));
        again.append(bytes, end);
    }
    return errors != TextOk || again != text;
}

// Arguments reach the log escaped, so one record stays one line.
void CheckEscaping(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
    {
        const std::string escaped = EscapeControlCharacters(argument);
        Require(!HasControlCharacter(escaped), "an escaped argument holds no control character");
        if (!HasControlCharacter(argument))
            Require(escaped == argument, "an argument without control characters is logged as it is");
    }
}

std::vector<std::string> UpperCaseAscii(std::vector<std::string> arguments)
{
    for (std::string& argument : arguments)
        for (char& c : argument)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 0x20);
    return arguments;
}

} // namespace
} // namespace Tmpl

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tmpl;
    const std::vector<std::string> arguments = SplitArguments(data, size);
    const Outcome outcome = Parse(arguments);
    CheckBounds(outcome);
    CheckEscaping(arguments);
    Require(Parse(arguments) == outcome, "parsing the same arguments again gives the same outcome");
    Require(Parse(UpperCaseAscii(arguments)) == outcome, "options and their values are case-insensitive");

    // "-ood" may be taken as the value of a trailing option: a count's reads it as the next
    // option, "-dod" then still applies; the scene size's refuses it.
    const bool endsWithScene = !arguments.empty() && ToLowerUtf8(arguments.back().c_str()) == "-scene";
    if (outcome.start && !endsWithScene)
    {
        std::vector<std::string> extended = arguments;
        extended.push_back("-ood");
        extended.push_back("-dod");
        Outcome expected = outcome;
        expected.settings.logicType = LogicType::DataOriented;
        Require(Parse(extended) == expected,
                "a later option overrides an earlier one and changes nothing else");
    }
    return 0;
}
