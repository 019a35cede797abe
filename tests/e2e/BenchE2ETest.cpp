// The headless benchmark as a user runs it: which variants each --logic value runs, the
// slab-test counts in the table and the JSON, and the agreement check's exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{

struct BenchRun
{
    int exitCode = -1;
    std::string output;
};

BenchRun RunBench(const std::string& arguments)
{
    BenchRun run;
    const std::string command = std::string(VOXELBENCH_BENCH_BINARY) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, got);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct LogicCase
{
    const char* logic;
    bool ood, dod, pruned;
};

TEST(BenchVariants, EachLogicValueRunsItsVariants)
{
    const LogicCase cases[] = {
        {"ood", true, false, false},    {"dod", false, true, false}, {"both", true, true, false},
        {"pruned", false, false, true}, {"all", true, true, true},
    };
    for (const LogicCase& c : cases)
    {
        SCOPED_TRACE(c.logic);
        const BenchRun run = RunBench(std::string("--scene small --repeat 1 --logic ") + c.logic);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(Has(run.output, "\nood "), c.ood) << run.output;
        EXPECT_EQ(Has(run.output, "\ndod "), c.dod) << run.output;
        EXPECT_EQ(Has(run.output, "\npruned "), c.pruned) << run.output;
        EXPECT_TRUE(Has(run.output, " tests\n")) << run.output;
    }
}

TEST(BenchVariants, JsonCarriesTheTestsOfEachVariant)
{
    const BenchRun run = RunBench("--scene small --repeat 1 --logic all --json");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The small scene: 1540 voxels, so the full designs run 1540^2 tests and pruned fewer.
    EXPECT_TRUE(Has(run.output, "\"pairs\": 2371600")) << run.output;
    EXPECT_TRUE(Has(run.output, "\"logic\": \"dod\"")) << run.output;
    EXPECT_TRUE(Has(run.output, "\"tests\": 2371600}")) << run.output;
    const size_t pruned = run.output.find("\"logic\": \"pruned\"");
    ASSERT_NE(pruned, std::string::npos) << run.output;
    const size_t tests = run.output.find("\"tests\": ", pruned);
    ASSERT_NE(tests, std::string::npos);
    const unsigned long long prunedTests = std::stoull(run.output.substr(tests + 9));
    EXPECT_GT(prunedTests, 1540u);
    EXPECT_LT(prunedTests, 2371600u / 4);
    EXPECT_TRUE(Has(run.output, "\"identical\": true")) << run.output;
}

TEST(BenchVariants, UnknownLogicIsABadArgument)
{
    const BenchRun run = RunBench("--logic fastest");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Has(run.output, "bad value for --logic: 'fastest'")) << run.output;
}

} // namespace
