// The progress line: an estimate from the first Updates before the rounds, then the time the
// rounds so far took per round; "\r" rewrites the line in place, and a line feed ends it.
#include "BenchProgress.h"

#include <cinttypes>
#include <cmath>

namespace Tmpl
{

BenchProgress::BenchProgress(const std::vector<double>& firstUpdateUs, uint64_t rounds, std::FILE* out,
                             bool terminal)
    : out(out), rounds(rounds), start(std::chrono::steady_clock::now())
{
    double roundUs = 0.0;
    for (const double us : firstUpdateUs)
        roundUs += us;
    const double seconds = roundUs * 1e-6 * static_cast<double>(rounds);
    shown = out != nullptr && terminal && seconds > ShownFromSeconds;
    if (shown)
        Print(seconds);
}

BenchProgress::~BenchProgress()
{
    if (!shown)
        return;
    std::fputc('\n', out);
    std::fflush(out);
}

void BenchProgress::RoundDone()
{
    ++done;
    if (!shown || done > rounds)
        return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Print(elapsed / static_cast<double>(done) * static_cast<double>(rounds - done));
}

void BenchProgress::Print(double secondsLeft) const
{
    // Trailing spaces clear what a longer line before it left behind.
    std::fprintf(out, "\rvoxelbench-bench: round %" PRIu64 " of %" PRIu64 " done, about %.0f s left   ", done,
                 rounds, std::ceil(secondsLeft));
    std::fflush(out);
}

} // namespace Tmpl
