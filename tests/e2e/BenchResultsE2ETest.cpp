// What the benchmark's results say about themselves: the JSON's fields, each figure
// consistent with the rounds it came from; the CPU count under taskset; --output written
// whole and never over anything already in its place; --list and --help against the
// variant table.
#include <gtest/gtest.h>

#include "BenchCommand.h"
#include "BenchOptions.h"
#include "BenchVariants.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace Tmpl
{
namespace
{

namespace fs = std::filesystem;

using BenchE2e::Has;
using BenchE2e::RunBench;
using BenchE2e::RunCommand;
using BenchRun = BenchE2e::CommandRun;

// The number after "name": in a JSON text, or -1.
long JsonInteger(const std::string& json, const std::string& name)
{
    // The closing quote and colon are part of the key, so "threads" does not match inside
    // "threads_asked".
    const std::string key = "\"" + name + "\": ";
    // Only the first match counts, so a field that also appears inside each result gives the value
    // that comes earliest in the text.
    const size_t at = json.find(key);
    // The number is read from just past the key and ends at the first character that is no digit:
    // "threads": 2, gives 2. A missing field gives -1, which no count or size can be.
    return at == std::string::npos ? -1 : std::strtol(json.c_str() + at + key.size(), nullptr, 10);
}

// Returns the file's bytes unchanged, so a comparison with the program's output is exact. A file
// that cannot be opened gives an empty string rather than an error, so callers compare against
// content they expect.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Owns a new folder under /tmp for as long as the object lives, and removes it with all it holds
// at the end of the scope, also when an ASSERT leaves the test early.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        // mkdtemp writes the name it chose over the six X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/voxelbench-bench-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TemporaryFolder()
    {
        // The overload with an error code does not throw for a file it fails to remove; an
        // exception leaving a destructor would end the whole test program. Links inside are
        // removed themselves, not what they point to.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A copy would name the same folder, and the first of the two destroyed would delete it under
    // the other.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    fs::path Path() const { return path; }
    // Every name inside, links not followed.
    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(path))
            names.insert(fs::relative(entry.path(), path).string());
        return names;
    }

private:
    fs::path path;
};

// Checks, in Python's own JSON parser, every field a result carries and that each figure
// follows from the rounds it was read from.
const char* const JsonCheck = R"(
import json, re, statistics, sys
run = json.load(open(sys.argv[1]))
expected = sys.argv[2].split(",")
def need(ok, what):
    if not ok:
        sys.exit("bad: " + what)
for key, kind in [("scene", str), ("scale", (int, float)), ("voxels", int), ("pairs", int), ("orbit", bool), ("origins", list), ("eviction_bytes", int),
                  ("jitter", (int, float)), ("threads", int), ("threads_asked", int), ("cpus_usable", int), ("repeat", int), ("time", str),
                  ("commit", str), ("commit_dirty", bool), ("compiler", str), ("build_type", str),
                  ("build_flags", str), ("compiled_for", str), ("cpu_model", str), ("caches", dict), ("simd", str), ("results", list),
                  ("identical", bool), ("ratios", list)]:
    need(isinstance(run.get(key), kind), key)
need(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", run["time"]), "time " + run["time"])
need(re.fullmatch(r"[0-9a-f]{40}|unknown", run["commit"]), "commit " + run["commit"])
need("-ffp-contract=off" in run["build_flags"], "build_flags " + run["build_flags"])
need(run["compiled_for"] == "x86-64", "baseline x86-64, not " + run["compiled_for"])
need(run["compiler"] and run["build_type"] and run["cpu_model"], "build and processor named")
need(all(isinstance(v, int) and v > 0 for v in run["caches"].values()), "caches")
need(run["identical"], "identical")
need([r["logic"] for r in run["results"]] == expected, "variants")
n = run["repeat"]
origins = run["origins"]
if run["orbit"]:
    need(n >= 8 and len(origins) == n and "origin" not in run, "one orbit point per round")
    need([o["angle"] for o in origins] == [k * 360 / n for k in range(n)], "orbit angles")
else:
    need(len(origins) == 1 and run["origin"] == origins[0]["origin"], "one pinned origin")
need(all(len(o["origin"]) == 3 for o in origins), "origins are points")
need(run["eviction_bytes"] > 0, "eviction")
def close(a, b, tolerance):
    return abs(a - b) <= tolerance * max(1.0, abs(b))
def check_variant(r, threads):
    need(r["threads"] == threads and r["repeat"] == n, r["logic"] + " threads and repeat")
    times, builds = r["rounds_us"], r["build_rounds_us"]
    need(len(times) == n and len(builds) == n, r["logic"] + " rounds")
    # Each time and the median are printed to 0.1 us, each within 0.05 of its value: the median
    # of two printed times is within 0.1 of the printed median.
    need(r["min_us"] == min(times) and abs(r["median_us"] - statistics.median(times)) <= 0.101,
         r["logic"] + " min, median")
    need(r["p90_us"] == sorted(times)[-(-9 * n // 10) - 1], r["logic"] + " p90")
    warm = r["warm_rounds_us"]
    need(len(warm) == n and all(t > 0 for t in warm) and abs(r["warm_us"] - statistics.median(warm)) <= 0.101,
         r["logic"] + " warm")
    woken = r["woken_rounds_us"]
    need(len(woken) == n and all(t > 0 for t in woken) and abs(r["woken_us"] - statistics.median(woken)) <= 0.101,
         r["logic"] + " woken")
    need(abs(r["build_us"] - statistics.median(builds)) <= 0.101 and r["build_min_us"] == min(builds),
         r["logic"] + " build")
    need(r["description"] and r["step"] and r["bytes_per_voxel"] > 0 and r["tests"] > 0 and r["first_update_us"] > 0,
         r["logic"] + " table fields")
    need(r["origin_culled"] == [o["culled"] for o in origins] and r["origin_hashes"] == [o["hash"] for o in origins],
         r["logic"] + " culled the origins' voxels")
    need(r["culled"] == sum(r["origin_culled"]), r["logic"] + " culled over the origins")
    need(len(origins) > 1 or r["hash"] == r["origin_hashes"][0], r["logic"] + " one origin's hash")
for r in run["results"]:
    check_variant(r, run["threads"])
reference = run.get("thread_reference")
need((reference is not None) == (run["threads"] > 1), "thread_reference iff threads > 1")
if reference:
    check_variant(reference, 1)
    need(reference["logic"] == "dod", "thread_reference is dod")
byName = {r["logic"]: r for r in run["results"]}
keys = set()
for ratio in run["ratios"]:
    keys.add(ratio["key"])
    top = reference if ratio["key"] == "thread_speedup" else byName[ratio["numerator"]]
    bottom = byName[ratio["denominator"]]
    need(len(ratio["rounds"]) == n, ratio["name"] + " rounds")
    field = "woken_rounds_us" if ratio["key"].endswith("_woken") else "rounds_us"
    for k in range(n):
        need(close(ratio["rounds"][k], top[field][k] / bottom[field][k], 0.01), ratio["name"] + " round")
    need(close(ratio["median"], statistics.median(ratio["rounds"]), 0.002), ratio["name"] + " median")
    need(ratio["min"] == min(ratio["rounds"]) and ratio["max"] == max(ratio["rounds"]), ratio["name"] + " spread")
    need(run[ratio["key"]] == ratio["median"], ratio["key"] + " at the top")
want = {"ratio", "ratio_scalar", "simd_speedup", "pruned_speedup"} & set(sys.argv[3].split(","))
want |= {k + "_woken" for k in want} if run["threads"] > 1 else set()
need(keys == want | ({"thread_speedup"} if reference else set()), "ratio keys " + str(sorted(keys)))
)";

// One run of the benchmark and what the Python check must find in its JSON.
struct JsonCase
{
    const char* arguments;
    // Comma-separated and in the order of the results: the script compares the whole list, not a
    // set.
    const char* variants;
    // Only the base ratio keys. For a run on more than one thread the script itself adds the
    // "_woken" twin of each, and "thread_speedup" whenever there is a thread reference.
    const char* ratios;
};

// Each case writes its JSON to a file, then the script recomputes the figures from the rounds
// printed beside them. A failed check exits with a message, which RunCommand captures along with
// the exit code.
TEST(BenchResults, JsonParsesAndEachFigureFollowsFromItsRounds)
{
    // The round counts cover odd and even medians: of 3 rounds the median is the middle one, of 4
    // the mean of the middle two. They also fix the p90 index, 9n/10 rounded up, less one: for 3
    // rounds that is 2, the slowest. All are below the 8 rounds the script demands of an orbit, so
    // these runs must report a single pinned origin.
    const JsonCase cases[] = {
        {.arguments = "--scale 0.5 --logic all --threads 2 --repeat 3",
         .variants = "ood,dod-scalar,dod,pruned",
         .ratios = "ratio,ratio_scalar,simd_speedup,pruned_speedup"},
        {.arguments = "--scale 0.5 --logic both --repeat 4", .variants = "ood,dod", .ratios = "ratio"},
        {.arguments = "--scale 0.25 --logic pruned --repeat 1", .variants = "pruned", .ratios = ""},
        {.arguments = "--scale 0.25 --logic dod,pruned --angle 0 --repeat 2",
         .variants = "dod,pruned",
         .ratios = "pruned_speedup"},
    };
    // Nothing else here reads the JSON, so without an interpreter the test is reported as skipped
    // instead of passing unchecked.
    if (std::string(VOXELBENCH_PYTHON).empty())
        GTEST_SKIP() << "no Python interpreter was found to parse the JSON";
    TemporaryFolder folder;
    const fs::path script = folder.Path() / "check.py";
    // The unnamed stream closes at the end of this statement, so the script is wholly on disk
    // before Python opens it.
    std::ofstream(script) << JsonCheck;
    for (const JsonCase& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const fs::path json = folder.Path() / "run.json";
        // The benchmark refuses an --output path that is already taken, so the file of the case
        // before has to go first. In the first case there is none, and remove just returns false.
        fs::remove(json);
        const BenchRun run = RunBench(std::string(c.arguments) + " --output " + json.string());
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The ratios are quoted because one case has none: unquoted, the empty text would vanish
        // from the shell's line and the script would fail on a missing third argument.
        const BenchRun check = RunCommand(std::string(VOXELBENCH_PYTHON) + " " + script.string() + " " +
                                          json.string() + " " + c.variants + " '" + c.ratios + "'");
        EXPECT_EQ(check.exitCode, 0) << check.output << ReadFile(json);
    }
}

// The first count CPUs this test may run on, as a taskset list.
std::string FirstAllowedCpus(int count)
{
    // Walks the mask upwards from CPU 0 and keeps the numbers that are set: with CPUs 2, 3 and 5
    // allowed, a count of 2 gives "2,3". Taking 0 to count - 1 instead would fail where the test
    // itself is confined to other CPUs. A mask with fewer CPUs than count gives all it has.
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::string list;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    {
        if (!CPU_ISSET(cpu, &set))
            continue;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        ++taken;
    }
    return list;
}

// Runs the benchmark with --threads 0 under masks of known size and expects its thread count to
// follow the mask, in the JSON and in the table.
TEST(BenchResults, AllCoresAreTheCpusOfTheAffinityMask)
{
    // A trial run of a harmless command shows both that taskset is installed and that it may set a
    // mask here.
    if (RunCommand("taskset -c " + FirstAllowedCpus(1) + " true").exitCode != 0)
        GTEST_SKIP() << "taskset cannot run here";
    const std::string arguments = "--scale 0.25 --logic dod --repeat 1 --threads 0 --json";
    const BenchRun unmasked = RunBench(arguments);
    ASSERT_EQ(unmasked.exitCode, 0) << unmasked.output;
    // A cgroup quota, where the machine has one, caps every count alike.
    const long usable = JsonInteger(unmasked.output, "cpus_usable");
    // A missing field reads as -1 and stops the test here too, before it could become the smaller
    // side of the minimum below.
    ASSERT_GE(usable, 1) << unmasked.output;
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    for (const int count : {1, 3})
    {
        // With fewer CPUs than that, the list would come out shorter than count and the expected
        // number would be wrong.
        if (count > CPU_COUNT(&set))
            continue;
        SCOPED_TRACE(count);
        const BenchRun masked = RunBench(arguments, "taskset -c " + FirstAllowedCpus(count) + " ");
        ASSERT_EQ(masked.exitCode, 0) << masked.output;
        // The mask and any quota both limit the count, and the smaller wins: 3 masked CPUs where
        // the unmasked run could use 2 give 2; where it could use 8 they give 3. The type is
        // spelled out because the arguments are an int and a long.
        const long expected = std::min<long>(count, usable);
        EXPECT_EQ(JsonInteger(masked.output, "threads"), expected) << masked.output;
        EXPECT_EQ(JsonInteger(masked.output, "cpus_usable"), expected) << masked.output;
        const BenchRun table = RunBench("--scale 0.25 --logic dod --repeat 1 --threads 0",
                                        "taskset -c " + FirstAllowedCpus(count) + " ");
        EXPECT_TRUE(Has(table.output, "(" + std::to_string(expected) + " CPUs usable)")) << table.output;
    }
}

// What a test puts in --output's place before the run, and what must be unchanged after.
struct OutputCase
{
    const char* name;
    // Runs before the first listing of the folder, so what it creates counts as already there.
    void (*plant)(const fs::path& folder);
    const char* target; // relative to the folder
    const char* kept;   // a file whose content must still be "keep", or nullptr
};

// For the case where the obstacle is a parent folder that does not exist.
void PlantNothing(const fs::path&) {}
void PlantFile(const fs::path& folder)
{
    std::ofstream(folder / "out.json") << "keep";
}
// The link's target is relative and so is looked up beside the link, inside the temporary folder.
// Writing through the link would change "target", which is the file the case reads back.
void PlantLinkToFile(const fs::path& folder)
{
    std::ofstream(folder / "target") << "keep";
    fs::create_symlink("target", folder / "out.json");
}
// A check that follows links would find nothing here, and a plain open for writing would create
// "missing"; the second listing would show that.
void PlantDanglingLink(const fs::path& folder)
{
    fs::create_symlink("missing", folder / "out.json");
}
void PlantFolder(const fs::path& folder)
{
    fs::create_directory(folder / "out.json");
}
// A plain open of a FIFO for writing waits for a reader, and none ever comes, so a benchmark that
// tried it would hang instead of failing.
void PlantFifo(const fs::path& folder)
{
    mkfifo((folder / "out.json").c_str(), 0600);
}

// The run must end with the output file's own exit code and a message naming the path, print no
// results, and leave the folder as it was planted.
TEST(BenchResults, OutputIsRefusedWhereAnythingIsInItsPlace)
{
    const OutputCase cases[] = {
        {.name = "a file", .plant = PlantFile, .target = "out.json", .kept = "out.json"},
        {.name = "a link to a file", .plant = PlantLinkToFile, .target = "out.json", .kept = "target"},
        {.name = "a dangling link", .plant = PlantDanglingLink, .target = "out.json", .kept = nullptr},
        {.name = "a folder", .plant = PlantFolder, .target = "out.json", .kept = nullptr},
        {.name = "a FIFO", .plant = PlantFifo, .target = "out.json", .kept = nullptr},
        {.name = "a missing folder", .plant = PlantNothing, .target = "none/out.json", .kept = nullptr},
    };
    for (const OutputCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since most of them plant something under the same name.
        TemporaryFolder folder;
        c.plant(folder.Path());
        const std::set<std::string> before = folder.Listing();
        const fs::path target = folder.Path() / c.target;
        const BenchRun run =
            RunBench("--scale 0.25 --logic dod --repeat 1 --json --output " + target.string());
        EXPECT_EQ(run.exitCode, ExitOutputFileFailed) << run.output;
        EXPECT_TRUE(Has(run.output, "voxelbench-bench: --output " + target.string() + ": ")) << run.output;
        // --json is given so that this means something: a benchmark that ran first and failed on
        // the file afterwards could have printed its results.
        EXPECT_FALSE(Has(run.output, "\"results\"")) << "refused before the run";
        // Also catches a temporary file left behind by the refused run.
        EXPECT_EQ(folder.Listing(), before);
        // The listing compares names only, so an overwritten file shows up only in its content.
        if (c.kept != nullptr)
        {
            EXPECT_EQ(ReadFile(folder.Path() / c.kept), "keep");
        }
    }
}

TEST(BenchResults, OutputHoldsTheWholeDocumentAndNothingElseIsLeft)
{
    TemporaryFolder folder;
    const fs::path target = folder.Path() / "run.json";
    const BenchRun run = RunBench("--scale 0.25 --logic both --repeat 2 --json --output " + target.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The captured output includes standard error, so equality also requires that the run printed
    // nothing there.
    EXPECT_EQ(ReadFile(target), run.output);
    // A file written under another name first and left there would appear as a second entry.
    EXPECT_EQ(folder.Listing(), std::set<std::string>{"run.json"});
    // Without --json the table goes to standard output and the document to the file alone.
    const fs::path second = folder.Path() / "second.json";
    const BenchRun table = RunBench("--scale 0.25 --logic dod --repeat 1 --output " + second.string());
    ASSERT_EQ(table.exitCode, 0) << table.output;
    EXPECT_TRUE(Has(table.output, "median_us")) << table.output;
    EXPECT_TRUE(Has(table.output, "warm_us")) << table.output;
    // The JSON has a "median_us" field as well, so it is the absence of "results" that tells the
    // table from the document.
    EXPECT_FALSE(Has(table.output, "\"results\"")) << table.output;
    EXPECT_TRUE(Has(ReadFile(second), "\"results\": [{\"logic\": \"dod\"")) << ReadFile(second);
}

// The expected text is built from the same tables the test links against, so a variant or group
// added there is checked here without a change to this test.
TEST(BenchResults, ListAndHelpComeFromTheVariantTable)
{
    std::string names;
    for (const BenchVariant& variant : BenchVariants())
        names += std::string(variant.name) + "\n";
    const BenchRun list = RunBench("--list");
    EXPECT_EQ(list.exitCode, 0);
    // The whole output is compared, so the order counts and a heading or an extra line would fail.
    EXPECT_EQ(list.output, names);

    const BenchRun help = RunBench("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help.output, "--logic " + BenchLogicChoices() + "]")) << help.output;
    // The space after the name matters: a bare "dod" would also be found inside "dod-scalar".
    for (const BenchVariant& variant : BenchVariants())
        EXPECT_TRUE(Has(help.output, std::string(variant.name) + " ")) << variant.name;
    for (const BenchVariant& variant : BenchVariants())
        EXPECT_TRUE(Has(help.output, variant.description)) << variant.name;
    for (const BenchVariantGroup& group : BenchVariantGroups())
        EXPECT_TRUE(Has(help.output, "\n  " + std::string(group.name) + " ")) << group.name;
    // Every option of the usage line has a line of its own, and its default where it has one.
    const std::string usage = BenchUsage();
    // Matches the two dashes and the lower-case letters after them, so an entry such as "--logic"
    // is taken without its choices. The iterators below refer to this object and to the usage
    // text, so both are named variables that outlive the loop.
    const std::regex option("--[a-z]+");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator();
         ++it)
        EXPECT_TRUE(Has(help.output, "\n  " + it->str())) << it->str();
    // These only have to occur somewhere in the help; which option each belongs to is not checked.
    for (const char* text : {"(default small)", "(default all)", "(default 8)", "(default 1)", "(default 0)"})
        EXPECT_TRUE(Has(help.output, text)) << text;
    // The line break and two spaces before the number and the space after it tie the match to a
    // line that starts with the code, not to a digit elsewhere in the text.
    for (const int code :
         {ExitAgreed, ExitDisagreed, ExitBadArguments, ExitStandardOutputFailed, ExitOutputFileFailed})
        EXPECT_TRUE(Has(help.output, "\n  " + std::to_string(code) + " ")) << code;
}

} // namespace
} // namespace Tmpl
