// The progress of a long benchmark run, for a person watching it: one line on standard
// error, rewritten after every round, only when that is a terminal and the rounds will
// take more than a few seconds. Owns nothing but its count of rounds done.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Tmpl
{

class BenchProgress
{
public:
    // Rounds shorter than this in all pass without a word.
    static constexpr double ShownFromSeconds = 3.0;

    // firstUpdateUs: every entry's first Update, the estimate of one round's share; out is
    // where the line goes (nullptr: nowhere), and only when it is a terminal.
    BenchProgress(const std::vector<double>& firstUpdateUs, uint64_t rounds, std::FILE* out, bool terminal);
    ~BenchProgress();
    BenchProgress(const BenchProgress&) = delete;
    BenchProgress& operator=(const BenchProgress&) = delete;

    bool IsShown() const { return shown; }
    // One more round has run.
    void RoundDone();

private:
    void Print(double secondsLeft) const;

    std::FILE* out = nullptr;
    bool shown = false;
    uint64_t rounds = 0;
    uint64_t done = 0;
    std::chrono::steady_clock::time_point start;
};

} // namespace Tmpl
