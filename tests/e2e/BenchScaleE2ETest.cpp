// The benchmark's --scale: the accepted range and its exit code 2 outside it, the named
// scenes at their own scales, and the JSON's "scale" and per-variant "bytes_per_voxel".
#include <gtest/gtest.h>

#include "logic/LogicOOP.h"

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace
{

// Each test starts the benchmark as a child process through RunBench, which hands back a BenchRun
// holding the exit code and the captured standard output. The checks are plain substring searches
// rather than JSON parsing, so they depend on the exact spacing, key order and number format of
// the output. The tests share no state, since every run is a new process.
struct BenchRun
{
    // Stays -1 when popen fails, so such a run matches neither the 0 nor the 2 that the tests
    // expect.
    int exitCode = -1;
    std::string output;
};

// Runs voxelbench-bench with the arguments (each single-quoted for the shell), standard output kept.
BenchRun RunBench(const std::vector<std::string>& args)
{
    std::string command = VOXELBENCH_BENCH_BINARY;
    // The quotes are added without escaping, so an argument must not itself contain a single
    // quote.
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " 2>/dev/null";
    BenchRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    // Reads to end of file before pclose, because closing early could cut off a child that is
    // still writing.
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        run.output.append(buffer, n);
    // pclose gives a wait status, not the exit code, so it has to be unpacked first.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(BenchScaleE2ETest, ScalesOutsideTheRangeOrNotNumbersAreRefusedWithExitCode2)
{
    // The first two values lie just outside 0.25 and 3, and the last entry pairs a valid scale
    // with --scene, so the combination is what gets refused.
    const std::vector<std::vector<std::string>> refused = {
        {"--scale", "0.2499"}, {"--scale", "3.0001"}, {"--scale", "-1"},
        {"--scale", "nan"},    {"--scale", "inf"},    {"--scale", "1.5x"},
        {"--scale", ""},       {"--scale"},           {"--scene", "small", "--scale", "1"},
    };
    for (const auto& args : refused)
    {
        const BenchRun run = RunBench(args);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(run.output, "") << args.back();
    }
}

TEST(BenchScaleE2ETest, NamedScenesAreTheirScalesAndTheRangeEndsRun)
{
    const struct
    {
        const char* scale;
        const char* scene;
        const char* voxels;
        const char* json;
    } cases[] = {
        {"0.25", "custom", "", "\"scale\": 0.25,"},
        {"1", "small", "\"voxels\": 1540,", "\"scale\": 1,"},
        {"1.4", "medium", "\"voxels\": 4253,", "\"scale\": 1.4,"},
        {"1.8", "large", "\"voxels\": 9111,", "\"scale\": 1.8,"},
        {"3", "custom", "", "\"scale\": 3,"},
    };
    for (const auto& c : cases)
    {
        const BenchRun run = RunBench({"--scale", c.scale, "--logic", "dod", "--repeat", "1", "--threads", "0", "--json"});
        ASSERT_EQ(run.exitCode, 0) << c.scale;
        EXPECT_TRUE(Contains(run.output, std::string("{\"scene\": \"") + c.scene + "\", " + c.json))
            << run.output;
        EXPECT_TRUE(Contains(run.output, c.voxels)) << run.output;
    }
    // The named scene and its scale give the same culled set.
    const BenchRun named = RunBench({"--scene", "medium", "--logic", "dod", "--repeat", "1", "--json"});
    const BenchRun scaled = RunBench({"--scale", "1.4", "--logic", "dod", "--repeat", "1", "--json"});
    // Takes 26 characters from the key's opening quote. substr throws when the key is absent, so
    // the assertion below must come before the first call.
    const auto hash = [](const std::string& text) { return text.substr(text.find("\"hash\""), 26); };
    ASSERT_TRUE(Contains(named.output, "\"hash\"") && Contains(scaled.output, "\"hash\""));
    EXPECT_EQ(hash(named.output), hash(scaled.output));
}

TEST(BenchScaleE2ETest, EachVariantReportsTheBytesItsInnerLoopReadsPerVoxel)
{
    const BenchRun run = RunBench({"--scale", "0.5", "--repeat", "1", "--json"});
    ASSERT_EQ(run.exitCode, 0);
    const std::string ood = "\"bytes_per_voxel\": " + std::to_string(sizeof(Tmpl::VoxelObject));
    const std::string dod = "\"bytes_per_voxel\": " + std::to_string(3 * sizeof(float));
    // The closing quote in the search text keeps "dod" from matching the "dod-scalar" entry.
    const size_t oodAt = run.output.find("{\"logic\": \"ood\"");
    const size_t scalarAt = run.output.find("{\"logic\": \"dod-scalar\"");
    const size_t dodAt = run.output.find("{\"logic\": \"dod\"");
    ASSERT_NE(oodAt, std::string::npos);
    ASSERT_NE(scalarAt, std::string::npos);
    ASSERT_NE(dodAt, std::string::npos);
    // Both searches start at the variant's entry. A wrong figure there would send the first one
    // past the key where the second stops, and the positions would differ.
    EXPECT_EQ(run.output.find(ood, oodAt), run.output.find("\"bytes_per_voxel\"", oodAt));
    EXPECT_EQ(run.output.find(dod, scalarAt), run.output.find("\"bytes_per_voxel\"", scalarAt));
    EXPECT_EQ(run.output.find(dod, dodAt), run.output.find("\"bytes_per_voxel\"", dodAt));
}

} // namespace
