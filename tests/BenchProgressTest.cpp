// The benchmark's progress line: shown only on a terminal and only for rounds estimated
// longer than a few seconds, rewritten in place per round, ended with a line feed.
#include "BenchProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Tmpl::BenchProgress;

// What the progress wrote into a temporary file over its whole life, rounds included.
std::string Written(const std::vector<double>& firstUs, uint64_t rounds, bool terminal, uint64_t roundsRun)
{
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    {
        BenchProgress progress(firstUs, rounds, file, terminal);
        for (uint64_t k = 0; k < roundsRun; ++k)
            progress.RoundDone();
    }
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

TEST(BenchProgressTest, ShownOnlyOnATerminalForRoundsOfMoreThanAFewSeconds)
{
    const struct
    {
        const char* name;
        std::vector<double> firstUs;
        uint64_t rounds;
        bool terminal;
        bool shown;
    } cases[] = {
        {.name = "short rounds",
         .firstUs = {400000.0, 18000.0},
         .rounds = 5,
         .terminal = true,
         .shown = false},
        {.name = "just over", .firstUs = {310000.0, 300000.0}, .rounds = 5, .terminal = true, .shown = true},
        {.name = "long, not a terminal",
         .firstUs = {8e6, 1e5},
         .rounds = 5,
         .terminal = false,
         .shown = false},
        {.name = "long on a terminal", .firstUs = {8e6, 1e5}, .rounds = 5, .terminal = true, .shown = true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BenchProgress(c.firstUs, c.rounds, nullptr, c.terminal).IsShown(), false) << "no stream";
        EXPECT_EQ(Written(c.firstUs, c.rounds, c.terminal, c.rounds).empty(), !c.shown);
    }
}

TEST(BenchProgressTest, OneLineRewrittenPerRoundAndEndedOnce)
{
    const std::string text = Written({8e6}, 3, true, 3);
    EXPECT_EQ(text.rfind("\rvoxelbench-bench: round 0 of 3 done, about 24 s left", 0), 0u) << text;
    EXPECT_NE(text.find("\rvoxelbench-bench: round 2 of 3 done, about "), std::string::npos) << text;
    EXPECT_NE(text.find("\rvoxelbench-bench: round 3 of 3 done, about 0 s left"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line feed, at the end";
}

} // namespace
