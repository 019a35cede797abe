// The command line: options are matched whole and case-insensitively, from left to right,
// a later option overriding an earlier one. Counts are whole decimal numbers.
#include "CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/Log.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "logic/Designs.h"
#include "logic/Scene.h"
#include "logic/WorkerPool.h"

namespace Tmpl
{

namespace
{

// Compares exactly, so it relies on Parse having lowered the word: "-HELP" arrives here as
// "-help".
bool IsHelpOption(const std::string& arg)
{
    return arg == "-help" || arg == "--help" || arg == "/help" || arg == "-?" || arg == "--?" || arg == "/?";
}

// True when the text is meant as a number: it begins as one would (a digit, a sign, a point,
// or what strtod reads, such as "inf"). Anything else is the next option.
bool LooksLikeNumber(const char* text)
{
    // Null means the option was the last argument; it has no value, which the callers treat like a
    // following option.
    if (!text)
        return false;
    char* end = nullptr;
    // When strtod converts nothing it sets end back to text. So "-5" counts as a number and is
    // later refused as a count, while "-detail" does not and is read as the next option.
    std::strtod(text, &end);
    return end != text;
}

// Digits alone, no sign, point or exponent, and at most limit: "2abc", "0x3" and "1e1" are no
// counts, so a typo cannot pass as some other number.
bool ReadWholeNumber(const char* text, uint64_t limit, uint64_t& value)
{
    // value is overwritten even when the text is refused, so callers read into a local and copy it
    // to their own field only on success.
    value = 0;
    if (!text || *text == '\0')
        return false;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
        // The limit is checked after every digit, so value is at most limit before each
        // multiplication and cannot wrap as long as limit * 10 + 9 fits 64 bits. With a limit of
        // 10000000, "10000001" fails at its last digit. Leading zeros are accepted: "007" gives 7.
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > limit)
            return false;
    }
    return true;
}

// The lower case of a command-line word, each byte that is not UTF-8 kept as it came, so an
// error line escapes it as \xNN, as the command-line record does, instead of showing U+FFFD.
std::string LowerCaseKeepingBadBytes(const char* text)
{
    // Valid characters gather in run and are lowered together; a bad byte first flushes the run
    // and is then appended untouched. "-A", the byte FF and "B" become "-a", the same FF and "b".
    std::string lowered;
    std::string run;
    const size_t size = std::strlen(text);
    for (size_t at = 0; at < size;)
    {
        char32_t codePoint = 0;
        const size_t length = DecodeCodePoint(text + at, size - at, &codePoint);
        const std::string_view bytes(text + at, length);
        at += length;
        // U+FFFD can also be really present in the text. Its own three-byte encoding tells that
        // case from a decoding failure, so a genuine one stays in the run.
        if (codePoint != ReplacementCharacter || bytes == "\xef\xbf\xbd")
        {
            run += bytes;
            continue;
        }
        lowered += ToLowerUtf8(run.c_str());
        lowered += bytes;
        run.clear();
    }
    // The text after the last bad byte, or the whole word when there was none, is still in run.
    return lowered + ToLowerUtf8(run.c_str());
}

} // namespace

CommandLine::CommandLine(const Settings& settings, bool profiling, uint64_t profileFrameCount)
    : settings(settings), profiling(profiling), profileFrameCount(profileFrameCount)
{
}

// Stops at the first help request or refusal. Options applied before that stay in the copy, so the
// getters, and the frame count in the help text, reflect them.
CommandLine::Outcome CommandLine::Parse(int32_t argc, const char* const* argv)
{
    // Without arguments the defaults stand and no command-line record is logged.
    if (argc <= 1)
        return Outcome::Start;

    // Serves the log record only; the options are read from argv itself, so an argument containing
    // spaces is still one argument.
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
        const std::string arg = LowerCaseKeepingBadBytes(argv[i]);
        // The value is handed over as typed, not lowered, and is null behind the last argument.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const Step step = ApplyOption(arg, value);
        if (step == Step::ShowHelp)
            return Outcome::Help;
        if (step == Step::Refuse)
            return Outcome::Refused;
        // Together with the loop's own increment this steps over the value: in "-profile 500
        // -detail", index 1 consumes index 2 and the walk goes on at 3.
        if (step == Step::Skip)
            ++i;
    }
    return Outcome::Start;
}

CommandLine::Step CommandLine::ApplyOption(const std::string& arg, const char* value)
{
    if (IsHelpOption(arg))
        return Step::ShowHelp;
    if (arg == "-profile" || arg == "-profiling")
    {
        LOG(Info, "Application") << "Enabling profiling mode.";
        // Set before the count is looked at, so a bare "-profile" also enables profiling, with the
        // frame count unchanged.
        profiling = true;
        return ApplyFrameCount(value);
    }
    if (arg == "-threads")
        return ApplyThreadCount(value);
    for (const Design& design : Designs())
    {
        // The dash is added to the name but not to the alias, so an alias in the table must carry
        // its own. Both must be lower case there, because arg already is.
        if (arg == std::string("-") + design.name || (design.alias && arg == design.alias))
        {
            settings.logicType = design.type;
            return Step::Next;
        }
    }
    if (arg == "-detail")
    {
        settings.showDetail = true;
        return Step::Next;
    }
    if (arg == "-scene")
        return ApplySceneSize(value);

    // Also reached by a stray value: in "-detail 5" the 5 is walked as an option of its own and
    // refused.
    LOG(Error, "Application") << "Unknown command line option \"" << EscapeControlCharacters(arg) << "\".";
    return Step::Refuse;
}

CommandLine::Step CommandLine::ApplyFrameCount(const char* value)
{
    if (!LooksLikeNumber(value))
        return Step::Next; // not a count: read it as the next option
    uint64_t count = 0;
    // "0", "-5" and "1e3" all look like numbers but are no usable count, so they are refused here
    // instead of being walked as options. value cannot be null at this point, since
    // LooksLikeNumber rejects null.
    if (!ReadWholeNumber(value, MaxFrameCount, count) || count == 0)
    {
        LOG(Error, "Application") << "Invalid frame count \"" << EscapeControlCharacters(value)
                                  << "\". A frame count is a whole number from 1 to " << MaxFrameCount << ".";
        return Step::Refuse;
    }
    profileFrameCount = count;
    return Step::Skip;
}

CommandLine::Step CommandLine::ApplyThreadCount(const char* value)
{
    // "-threads" without a number changes nothing; the thread count stays as it was.
    if (!LooksLikeNumber(value))
        return Step::Next;
    uint64_t count = 0;
    // Unlike the frame count, 0 passes and is stored as 0, not replaced here by a number of CPUs.
    if (!ReadWholeNumber(value, MaxThreadCount, count))
    {
        LOG(Error, "Application")
            << "Invalid thread count \"" << EscapeControlCharacters(value)
            << "\". A thread count is a whole number from 0 (the CPUs this process may use) to "
            << MaxThreadCount << ".";
        return Step::Refuse;
    }
    settings.threadCount = static_cast<uint32_t>(count);
    return Step::Skip;
}

CommandLine::Step CommandLine::ApplySceneSize(const char* value)
{
    // Only a missing value is let through, leaving the size unchanged. Any following word is taken
    // as the size, so "-scene -detail" is refused rather than read as two options.
    if (!value)
        return Step::Next;
    const std::string size = LowerCaseKeepingBadBytes(value);
    if (ParseSceneSize(size, settings.sceneSize))
        return Step::Skip;
    LOG(Error, "Application") << "Unknown scene size \"" << EscapeControlCharacters(size)
                              << "\". A scene size is small, medium or large (or 1, 2, 3).";
    return Step::Refuse;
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
    // Shows the current count, not a fixed default: after "-profiling 500 -help" the text says
    // 500.
    text += "        Enable profiling mode with a default frame count of " +
            std::to_string(profileFrameCount) + ".\n";
    text += "\n";
    // Options come from the design table, so a new row appears here and is matched in ApplyOption
    // without further edits. Aliases are accepted but not listed.
    for (const Design& design : Designs())
    {
        text += std::string("   -") + design.name + "\n";
        text += std::string("        Use ") + design.optionHelp + "\n";
        text += "\n";
    }
    text += "   -detail\n";
    text += "        Start with the detail panel: frame-time graph and fine timings.\n";
    text += "\n";
    text += "   -scene {SMALL|MEDIUM|LARGE}\n";
    text += "        Set the scene size on start-up.\n";
    text += "\n";
    text += "   -threads [COUNT]\n";
    text += "        Run the culling pass on COUNT worker threads (default 1; 0 = the CPUs\n";
    text += "        this process may use).\n";
    text += "\n";
    text += "Keys, in the window:\n";
    text += "   A, D        Orbit the free camera.\n";
    text += "   W, S        Move the free camera closer, farther.\n";
    text += "   Left Shift  Held: five times the orbit and zoom speed of A, D, W, S.\n";
    text += "   J, K        Move the light (while it does not rotate).\n";
    text += "   Space       Start or stop the light's rotation.\n";
    text += "   1, 2, 3     Small, medium, large scene.\n";
    text += "   C           Culling on or off.\n";
    text += "   F           Show the culled state: red culled, green lit.\n";
    // A key of 0 marks a design without a key, which gets no line. The eleven spaces after the
    // single letter line its text up with the fixed lines around it.
    for (const Design& design : Designs())
        if (design.key != 0)
            text += std::string("   ") + design.key + "           " + design.keyHelp + "\n";
    text += "   G           Free camera or light camera.\n";
    text += "   H           Show or hide the key list.\n";
    text += "   T           Show or hide the detail panel.\n";
    text += "   B           Write the benchmark command of the Update on screen to the log.\n";
    text += "   Esc         Quit (a profiling run writes the frames so far).\n";
    return text;
}

} // namespace Tmpl
