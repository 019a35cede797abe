// Interleaved rounds and what is read from them. Each round runs every entry once, in an
// order rotated round by round, so that a slow moment of a shared machine lands on one
// round of every entry instead of on every repeat of one; a ratio is then the median of
// the per-round ratios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Tmpl
{

// The order of round round over count entries: round, round + 1, ... modulo count.
std::vector<size_t> RoundOrder(uint64_t round, size_t count);

// Runs rounds rounds of count entries; timedRun(entry) runs it once and returns its time.
// The result holds each entry's times in round order: times[entry][round].
std::vector<std::vector<double>> RunRounds(size_t count, uint64_t rounds,
                                           const std::function<double(size_t entry)>& timedRun);

struct Spread
{
    double min = 0.0;
    double median = 0.0;
    double p90 = 0.0; // nearest rank
    double max = 0.0;
    uint64_t count = 0;
};

// The spread of a set of values; all zero for none.
Spread SpreadOf(std::vector<double> values);

// numerator[r] / denominator[r] per round r (0 where the denominator is not positive).
std::vector<double> PerRoundRatios(const std::vector<double>& numerator,
                                   const std::vector<double>& denominator);

} // namespace Tmpl
