// Parsing the benchmark's options, and its usage and help text.
#include "BenchOptions.h"

#include "BenchVariants.h"
#include "logic/Light.h"
#include "logic/Scene.h"
#include "logic/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace Tmpl
{

namespace
{

// The scene scales the benchmark accepts; the named sizes are 1.0, 1.4 and 1.8.
constexpr float MinScale = 0.25f;
// The --scale hint and the help text write 0.25 and 3.0 by hand, so a changed bound has to be
// changed there too.
constexpr float MaxScale = 3.0f;
// The --repeat hint is built from this constant, but BenchHelp spells the number out by itself.
constexpr uint64_t MaxRepeat = 1000000;
const char* const DefaultLogic = "all";

// The whole text must be one finite number: strtof finding no digits leaves end at text, "1.4x"
// leaves it at the x, and "inf", "nan" or an overflowing "1e99" fails isfinite. value changes only
// on success.
bool ParseFloat(const char* text, float& value)
{
    char* end = nullptr;
    const float parsed = std::strtof(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool ParseUnsigned(const char* text, uint64_t& value)
{
    // strtoull would skip leading blanks and take a sign, turning "-1" into the largest 64-bit
    // number. Asking for a digit first rules that out, and the empty text with it.
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // strtoull sets errno on failure but never clears it, so an ERANGE left by an earlier call
    // would make a good number look too large.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

// Splits at the commas, then parses each part: "1000,10,0" gives x 1000, y 10, z 0. The parts are
// stored one by one, so a bad z leaves x and y already written when this returns false.
bool ParseOrigin(const char* text, Vec3& origin)
{
    std::string parts[3];
    int part = 0;
    for (const char* c = text; *c != '\0'; ++c)
    {
        // A third comma returns here, before part could index past the end of parts.
        if (*c != ',')
            parts[part] += *c;
        else if (++part > 2)
            return false;
    }
    // Two commas exactly; a part left empty, as in "1,,3", is then refused by ParseFloat.
    return part == 2 && ParseFloat(parts[0].c_str(), origin.x) && ParseFloat(parts[1].c_str(), origin.y) &&
           ParseFloat(parts[2].c_str(), origin.z);
}

ParsedArguments Bad(const std::string& message)
{
    return {false, message};
}

// Both ends count as inside, so a scale of exactly 0.25 or 3.0 is accepted.
bool InRange(float value, float low, float high)
{
    return value >= low && value <= high;
}

// An option that takes a value: how it is applied and what a good value looks like.
struct ValueOption
{
    // Compared with the whole argument, so the value must be an argument of its own: "--scale=2"
    // is unknown.
    const char* name;
    // Returns false for a bad value, possibly after writing part of it into options; the parse
    // then ends with an error.
    bool (*apply)(const char* value, BenchOptions& options);
    std::string (*hint)(); // shown after a bad value, or nullptr
};

// A new option with a value needs an entry here and, separately, its words in BenchUsage and
// BenchHelp, which are not made from this table.
const std::vector<ValueOption>& ValueOptions()
{
    // Built once, on the first call, and kept to the end of the program, so the pointers
    // FindValueOption returns stay valid.
    static const std::vector<ValueOption> options = {
        {"--scene", [](const char* v, BenchOptions& o) { return o.sceneGiven = ParseSceneSize(v, o.scene); },
         nullptr},
        {"--scale",
         [](const char* v, BenchOptions& o)
         { return o.scaleGiven = ParseFloat(v, o.scale) && InRange(o.scale, MinScale, MaxScale); },
         [] { return std::string("from 0.25 to 3.0"); }},
        {"--angle",
         [](const char* v, BenchOptions& o)
         {
             if (!ParseFloat(v, o.angle))
                 return false;
             // The point is worked out at once, so that BenchOrigins can read origin for either
             // kind of pinned light.
             o.origin = LightPosition(o.angle);
             return o.angleGiven = true;
         },
         nullptr},
        {"--origin", [](const char* v, BenchOptions& o) { return o.originGiven = ParseOrigin(v, o.origin); },
         nullptr},
        {"--jitter",
         [](const char* v, BenchOptions& o)
         { return ParseFloat(v, o.jitter) && InRange(o.jitter, 0.0f, 1.0f); },
         [] { return std::string("from 0 to 1"); }},
        {"--logic", [](const char* v, BenchOptions& o) { return SelectBenchVariants(v, o.variants); },
         [] { return BenchLogicChoices() + ", or several joined by commas"; }},
        {"--repeat",
         [](const char* v, BenchOptions& o)
         { return ParseUnsigned(v, o.repeat) && o.repeat >= 1 && o.repeat <= MaxRepeat; },
         [] { return "from 1 to " + std::to_string(MaxRepeat); }},
        {"--threads",
         [](const char* v, BenchOptions& o)
         {
             uint64_t count = 0;
             // Compared while still 64 bits wide: cast first, 4294967297 would become 1 and pass.
             if (!ParseUnsigned(v, count) || count > MaxThreadCount)
                 return false;
             o.threads = static_cast<uint32_t>(count);
             return true;
         },
         [] { return "from 0 to " + std::to_string(MaxThreadCount); }},
        {"--output",
         [](const char* v, BenchOptions& o)
         {
             // An empty outputPath means that no file was asked for, so an empty value is an error
             // rather than a silent run without the file.
             o.outputPath = v;
             return *v != '\0';
         },
         nullptr},
    };
    return options;
}

const ValueOption* FindValueOption(const std::string& name)
{
    for (const ValueOption& option : ValueOptions())
        if (name == option.name)
            return &option;
    return nullptr;
}

// One option with its value; an empty result when it is good.
std::string ApplyValue(const ValueOption& option, const char* value, BenchOptions& options)
{
    if (option.apply(value, options))
        return std::string();
    // With a hint this reads, for example, "bad value for --jitter: '2' (from 0 to 1)".
    const std::string bad = std::string("bad value for ") + option.name + ": '" + value + "'";
    return option.hint ? bad + " (" + option.hint() + ")" : bad;
}

} // namespace

// Goes through the arguments from left to right and stops at the first bad one; the checks and
// defaults that depend on several options wait until all are read. --help and --list only set
// flags, so a bad argument after them is still an error.
ParsedArguments ParseBenchArguments(int argc, char** argv, BenchOptions& options)
{
    SelectBenchVariants(DefaultLogic, options.variants);
    for (int k = 1; k < argc; ++k)
    {
        const std::string name = argv[k];
        // The argument after a value option is taken as its value whatever it looks like:
        // "--origin -5,0,0" works, and "--output --json" names a file "--json".
        if (name == "--json")
            options.json = true;
        else if (name == "--list")
            options.list = true;
        else if (name == "--help" || name == "-h")
            options.help = true;
        else if (const ValueOption* option = FindValueOption(name); option == nullptr)
            return Bad("unknown argument '" + name + "'");
        else if (k + 1 >= argc)
            return Bad("missing value for " + name);
        else if (const std::string error = ApplyValue(*option, argv[++k], options); !error.empty())
            return Bad(error);
    }
    // Tested after the loop, so the order in which the two were given does not matter.
    if (options.angleGiven && options.originGiven)
        return Bad("--angle and --origin exclude each other");
    if (options.sceneGiven && options.scaleGiven)
        return Bad("--scene and --scale exclude each other");
    // From here on scale alone decides the scene's size, whether it came from a name or a number.
    if (!options.scaleGiven)
        options.scale = SceneScale(options.scene);
    // Needs the flags of the whole command line: --repeat 3 becomes 8 over the orbit but stays 3
    // with a pinned light.
    if (!options.Pinned())
        options.repeat = std::max(options.repeat, MinOrbitPoints);
    return {true, std::string()};
}

// Expects options as ParseBenchArguments leaves them, with repeat already raised. 8 rounds give 0,
// 45, 90 and so on to 315 degrees; 360 is left out, being 0 again.
std::vector<BenchOrigin> BenchOrigins(const BenchOptions& options)
{
    if (options.Pinned())
        return {{options.origin, options.angleGiven, options.angle}};
    std::vector<BenchOrigin> origins;
    for (uint64_t k = 0; k < options.repeat; ++k)
    {
        // Each angle is computed from k, not by adding steps, so rounding does not pile up; double
        // holds k * 360 exactly even near a million rounds.
        const float angle =
            static_cast<float>(static_cast<double>(k) * 360.0 / static_cast<double>(options.repeat));
        origins.push_back({LightPosition(angle), true, angle});
    }
    return origins;
}

std::string BenchUsage()
{
    return "usage: voxelbench-bench [--scene small|medium|large|1|2|3 | --scale S] [--angle DEG | --origin "
           "X,Y,Z] "
           "[--jitter F] [--logic " +
           BenchLogicChoices() +
           "] [--repeat N] [--threads COUNT] [--json] [--output FILE] [--list] [--help]";
}

namespace
{

// The text starts at column 20, or one space after a longer name: "--json" is padded with 12
// spaces. An empty name gives a continuation line under the text above.
std::string Row(const std::string& name, const std::string& text)
{
    std::string row = "  " + name;
    row.resize(std::max<size_t>(row.size() + 1, 20), ' ');
    return row + text + "\n";
}

} // namespace

// The variants, groups and thread limit come from the tables and constants the parser uses. The
// scales, the 8 rounds, the repeat limit and the exit codes are written by hand and must follow
// their constants.
std::string BenchHelp()
{
    std::string text = BenchUsage() + "\n\n";
    text += "Runs the culling workload without a window, times the Updates of each selected variant in\n"
            "rounds (each round runs every variant once, the order rotated round by round, after one\n"
            "untimed Update each), the rounds again with the threads woken just before each Update as\n"
            "the program wakes them at a frame's start (woken_us), then each variant alone back to back\n"
            "(warm_us), and checks that every variant culls the same voxels.\n\n"
            "Over the orbit: unless --angle or --origin pins the light, round k puts it at k * 360 / rounds\n"
            "degrees of its orbit (at least 8 rounds), so every figure is a median over the orbit. Cold:\n"
            "before each timed Update of the rounds the caches are evicted (a buffer of twice the\n"
            "last-level cache is written, outside the timing), as the program's drawing does between\n"
            "Updates; warm_us is the same Update back to back.\n\nOptions:\n";
    text += Row("--scene NAME", "small, medium or large (or 1, 2, 3): scales 1.0, 1.4, 1.8 (default small)");
    text += Row("--scale S", "a scene generated at scale S, from 0.25 to 3.0 (excludes --scene)");
    text += Row("--angle DEG", "every round from DEG degrees of the orbit (default: the whole orbit);");
    text += Row("", "angle 0, (1000, 10, 0), lies in the lattice's z = 0 plane");
    text += Row("--origin X,Y,Z", "every round from X,Y,Z (excludes --angle)");
    text += Row("--jitter F", "move each voxel by up to F half sizes per axis, 0 to 1, the same offsets");
    text += Row("", "on every run (default 0)");
    text += Row("--logic LIST", "the variants to run: names or groups below, joined by commas");
    text += Row("", std::string("(default ") + DefaultLogic + ")");
    text += Row("--repeat N", "rounds, timed Updates and Initializes per variant, 1 to 1000000");
    text += Row("", "(default 8); over the orbit at least 8, one orbit point a round");
    text += Row("--threads COUNT", "threads per Update, 0 = every CPU this process may use, at most " +
                                       std::to_string(MaxThreadCount) + " (default 1)");
    text += Row("--json", "the results as one JSON document on standard output");
    text += Row("--output FILE", "also write the JSON document to FILE, whole or not at all; FILE must");
    text += Row("", "not exist (nor be a link)");
    text += Row("--list", "the variant names, one a line");
    text += Row("--help, -h", "this text");
    text += "\nVariants:\n";
    for (const BenchVariant& variant : BenchVariants())
        text += Row(variant.name, variant.description);
    text += "\nGroups:\n";
    for (const BenchVariantGroup& group : BenchVariantGroups())
        text += Row(group.name, group.description);
    text += "\nExit codes:\n";
    text += Row("0", "every variant culled the same voxels (also after --help and --list)");
    text += Row("1", "the variants disagree");
    text += Row("2", "bad arguments, a scene too large for the logics, or not enough memory");
    text += Row("3", "the results could not be written to standard output");
    text += Row("4", "the --output file could not be written (it exists, or its folder refuses it)");
    return text;
}

// Compares without tolerance: 1.41 is "custom", while a number given with --scale that equals a
// table entry gets that entry's name.
const char* SceneName(float scale)
{
    for (const SceneSizeEntry& entry : SceneSizes)
        if (scale == entry.scale)
            return entry.name;
    return "custom";
}

// to_chars ignores the locale, so the decimal sign is a point and the text can stand in JSON as a
// number. It writes no terminator, hence the string made from both ends.
std::string ShortestText(float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    return std::string(text, end);
}

} // namespace Tmpl
