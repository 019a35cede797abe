// The headless benchmark as a user runs it: which variants each --logic value runs (names,
// groups, lists), the slab-test counts in the table and the JSON, the agreement check's exit
// code, and --scale with its range, "scale" and each variant's "bytes_per_voxel".
#include <gtest/gtest.h>

#include "BenchCommand.h"
#include "logic/ood/LogicOOP.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{

using BenchE2e::Has;
using BenchE2e::RunBench;
using BenchRun = BenchE2e::CommandRun;

struct LogicCase
{
    const char* logic;
    bool ood, dodScalar, dod, pruned;
};

TEST(BenchVariants, EachLogicValueRunsItsVariants)
{
    const LogicCase cases[] = {
        {.logic = "ood", .ood = true, .dodScalar = false, .dod = false, .pruned = false},
        {.logic = "dod", .ood = false, .dodScalar = false, .dod = true, .pruned = false},
        {.logic = "dod-scalar", .ood = false, .dodScalar = true, .dod = false, .pruned = false},
        {.logic = "both", .ood = true, .dodScalar = false, .dod = true, .pruned = false},
        {.logic = "pruned", .ood = false, .dodScalar = false, .dod = false, .pruned = true},
        {.logic = "all", .ood = true, .dodScalar = true, .dod = true, .pruned = true},
        {.logic = "pruned,dod-scalar", .ood = false, .dodScalar = true, .dod = false, .pruned = true},
    };
    for (const LogicCase& c : cases)
    {
        SCOPED_TRACE(c.logic);
        const BenchRun run = RunBench(std::string("--scene small --repeat 1 --logic ") + c.logic);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(Has(run.output, "\nood "), c.ood) << run.output;
        EXPECT_EQ(Has(run.output, "\ndod-scalar "), c.dodScalar) << run.output;
        EXPECT_EQ(Has(run.output, "\ndod "), c.dod) << run.output;
        EXPECT_EQ(Has(run.output, "\npruned "), c.pruned) << run.output;
        EXPECT_TRUE(Has(run.output, " tests  path\n")) << run.output;
        // Pruned's row names the paths its last Update took.
        EXPECT_EQ(Has(run.output, "  walk\n"), c.pruned) << run.output;
    }
}

TEST(BenchVariants, JsonCarriesTheTestsOfEachVariant)
{
    const BenchRun run = RunBench("--scene small --repeat 1 --logic all --json");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The small scene: 1540 voxels, so the full designs run 1540^2 tests and pruned fewer.
    EXPECT_TRUE(Has(run.output, "\"pairs\": 2371600")) << run.output;
    EXPECT_TRUE(Has(run.output, "\"logic\": \"dod\"")) << run.output;
    EXPECT_TRUE(Has(run.output, "\"tests\": 2371600, ")) << run.output;
    const size_t pruned = run.output.find("\"logic\": \"pruned\"");
    ASSERT_NE(pruned, std::string::npos) << run.output;
    const size_t tests = run.output.find("\"tests\": ", pruned);
    ASSERT_NE(tests, std::string::npos);
    const unsigned long long prunedTests = std::stoull(run.output.substr(tests + 9));
    EXPECT_GT(prunedTests, 1540u);
    EXPECT_LT(prunedTests, 2371600u / 4);
    // Only pruned, of several paths, says which it took.
    EXPECT_NE(run.output.find("\"path\": \"walk\"", pruned), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\"path\""), run.output.find("\"path\"", pruned)) << run.output;
    EXPECT_TRUE(Has(run.output, "\"identical\": true")) << run.output;
}

TEST(BenchVariants, UnknownLogicIsABadArgument)
{
    const BenchRun run = RunBench("--logic fastest");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Has(run.output, "bad value for --logic: 'fastest'")) << run.output;
}

// The program's limit: a count the program refuses is refused here too, before any scene.
TEST(BenchVariants, ThreadCountsPastTheSharedLimitAreRefused)
{
    for (const char* count : {"1025", "4096", "-1"})
    {
        const BenchRun run = RunBench(std::string("--threads ") + count + " --json");
        EXPECT_EQ(run.exitCode, 2) << count;
        EXPECT_FALSE(Has(run.output, "\"results\"")) << run.output;
    }
}

// Every user id that a process of the machine runs as (real, effective, saved or file
// system) or that the password file names.
std::set<uint64_t> UserIdsInUse()
{
    std::set<uint64_t> used;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0)
            {
                std::istringstream ids(line.substr(4));
                for (uint64_t id = 0; ids >> id;)
                    used.insert(id);
            }
    }
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);)
    {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second != std::string::npos)
            used.insert(std::strtoull(line.c_str() + second + 1, nullptr, 10));
    }
    return used;
}

// A user id of this test alone: far above any account's, different for each test process,
// and run by no process now, so a process limit counts the benchmark's threads only.
uint64_t UnusedUserId()
{
    const std::set<uint64_t> used = UserIdsInUse();
    uint64_t id = 3000000000u + static_cast<uint64_t>(getpid()) % 1000000u * 1000u;
    while (used.count(id) != 0)
        ++id;
    return id;
}

// The whole number after a JSON field's name ("\"threads\": "), or -1 when it is not there.
long long JsonNumber(const std::string& text, const std::string& field)
{
    const size_t at = text.find(field);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + field.size()));
}

// A system that refuses threads: the run goes on with those that started and says so. The
// process limit counts every process of the user, so the run is made as a user id no one
// else has. The pool wants as many threads as asked for, up to the usable CPUs, so the count
// and the limit come from this machine's CPUs: the limit lets one thread fewer start. Under
// AddressSanitizer the leak check at exit needs a thread of its own, which that limit refuses
// on a two-CPU machine, so it is off for this run.
TEST(BenchVariants, ThreadsTheSystemRefusesAreNotFatal)
{
    if (geteuid() != 0 || BenchE2e::RunCommand("command -v setpriv && command -v prlimit").exitCode != 0)
        GTEST_SKIP()
            << "needs root, setpriv and prlimit to run the benchmark under another user's process limit";
    const BenchRun plain = RunBench("--scale 0.25 --logic dod --threads 0 --repeat 1 --json");
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const long long cpus = JsonNumber(plain.output, "\"cpus_usable\": ");
    if (cpus < 2)
        GTEST_SKIP() << "one usable CPU: the pool starts no thread that a limit could refuse";
    const long long asked = std::min(cpus, 8LL);
    const std::string id = std::to_string(UnusedUserId());
    const BenchRun run =
        RunBench("--scale 0.25 --logic dod --threads " + std::to_string(asked) + " --repeat 1 --json",
                 "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" setpriv --reuid=" + id +
                     " --regid=" + id + " --clear-groups prlimit --nproc=" + std::to_string(asked - 1) + " ");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "of the " + std::to_string(asked) + " threads asked for could be started"))
        << run.output;
    EXPECT_EQ(JsonNumber(run.output, "\"threads_asked\": "), asked) << run.output;
    const long long threads = JsonNumber(run.output, "\"threads\": ");
    EXPECT_GE(threads, 1) << run.output;
    EXPECT_LT(threads, asked) << run.output;
}

TEST(BenchScale, ScalesOutsideTheRangeOrNotNumbersAreRefusedWithExitCode2)
{
    const char* const refused[] = {
        "--scale 0.2499", "--scale 3.0001", "--scale -1",
        "--scale nan",    "--scale inf",    "--scale 1.5x",
        "--scale ''",     "--scale",        "--scene small --scale 1",
    };
    for (const char* arguments : refused)
    {
        const BenchRun run = RunBench(std::string(arguments) + " --json");
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_TRUE(Has(run.output, "usage: voxelbench-bench")) << run.output;
        EXPECT_FALSE(Has(run.output, "\"results\"")) << run.output;
    }
}

TEST(BenchScale, NamedScenesAreTheirScalesAndTheRangeEndsRun)
{
    const struct
    {
        const char* scale;
        const char* json;
    } cases[] = {
        {"0.25", "{\"scene\": \"custom\", \"scale\": 0.25, "},
        {"1", "{\"scene\": \"small\", \"scale\": 1, \"voxels\": 1540, "},
        {"1.4", "{\"scene\": \"medium\", \"scale\": 1.4, \"voxels\": 4253, "},
        {"1.8", "{\"scene\": \"large\", \"scale\": 1.8, \"voxels\": 9111, "},
        {"3", "{\"scene\": \"custom\", \"scale\": 3, "},
    };
    for (const auto& c : cases)
    {
        const BenchRun run =
            RunBench(std::string("--scale ") + c.scale + " --logic dod --repeat 1 --threads 0 --json");
        ASSERT_EQ(run.exitCode, 0) << c.scale << run.output;
        EXPECT_TRUE(Has(run.output, c.json)) << run.output;
    }
    // The named scene and its scale give the same culled set.
    const BenchRun named = RunBench("--scene medium --logic dod --repeat 1 --json");
    const BenchRun scaled = RunBench("--scale 1.4 --logic dod --repeat 1 --json");
    ASSERT_TRUE(Has(named.output, "\"hash\"") && Has(scaled.output, "\"hash\""));
    const auto hash = [](const std::string& text) { return text.substr(text.find("\"hash\""), 26); };
    EXPECT_EQ(hash(named.output), hash(scaled.output));
}

TEST(BenchScale, EachVariantReportsTheBytesItsInnerLoopReadsPerVoxel)
{
    const BenchRun run = RunBench("--scale 0.5 --logic all --repeat 1 --json");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const struct
    {
        const char* logic;
        size_t bytes;
    } cases[] = {
        {"ood", sizeof(Tmpl::VoxelObject)},
        {"dod-scalar", 3 * sizeof(float)},
        {"dod", 3 * sizeof(float)},
        {"pruned", 3 * sizeof(float) + sizeof(int32_t)},
    };
    for (const auto& c : cases)
    {
        const size_t at = run.output.find(std::string("{\"logic\": \"") + c.logic + "\"");
        ASSERT_NE(at, std::string::npos) << c.logic;
        const size_t field = run.output.find("\"bytes_per_voxel\": ", at);
        ASSERT_NE(field, std::string::npos) << c.logic;
        EXPECT_EQ(std::stoull(run.output.substr(field + 19)), c.bytes) << c.logic;
    }
}

TEST(BenchJitter, MovesTheSceneTheSameWayEveryRunAndTheVariantsStillAgree)
{
    for (const char* refused : {"-0.01", "1.01", "nan", "0.3x", "''"})
    {
        const BenchRun run = RunBench(std::string("--jitter ") + refused + " --json");
        EXPECT_EQ(run.exitCode, 2) << refused;
        EXPECT_TRUE(Has(run.output, "bad value for --jitter")) << run.output;
    }
    const auto hash = [](const std::string& text) { return text.substr(text.find("\"hash\""), 26); };
    const BenchRun still = RunBench("--scale 0.5 --logic all --repeat 1 --json");
    const BenchRun first = RunBench("--scale 0.5 --logic all --repeat 1 --jitter 0.3 --json");
    const BenchRun second = RunBench("--scale 0.5 --logic all --repeat 1 --jitter 0.3 --json");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(Has(first.output, "\"jitter\": 0.3, ")) << first.output;
    EXPECT_TRUE(Has(first.output, "\"identical\": true")) << first.output;
    EXPECT_EQ(hash(first.output), hash(second.output));
    EXPECT_NE(hash(first.output), hash(still.output));
}

} // namespace
