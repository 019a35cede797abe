// Rotated rounds, spreads and per-round ratios.
#include "BenchRounds.h"

#include "base/Assert.h"

#include <algorithm>
#include <cmath>

namespace Tmpl
{

// Over any count consecutive rounds each entry takes each position once: with 3 entries the orders
// are 0 1 2, then 1 2 0, then 2 0 1.
std::vector<size_t> RoundOrder(uint64_t round, size_t count)
{
    VOXEL_ASSERT(count > 0, "rounds of at least one entry");
    std::vector<size_t> order(count);
    for (size_t k = 0; k < count; ++k)
        order[k] = static_cast<size_t>((round + k) % count);
    return order;
}

std::vector<std::vector<double>> RunRounds(size_t count, uint64_t rounds,
                                           const std::function<double(size_t entry)>& timedRun)
{
    std::vector<std::vector<double>> times(count);
    for (std::vector<double>& entry : times)
        entry.reserve(rounds);
    // Each entry gets exactly one time per round, so one index means the same round for every
    // entry; PerRoundRatios relies on that pairing.
    for (uint64_t round = 0; round < rounds; ++round)
        for (const size_t entry : RoundOrder(round, count))
            times[entry].push_back(timedRun(entry));
    return times;
}

Spread SpreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    // Sorts the by-value copy, so the caller's times stay in round order.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const size_t middle = n / 2;
    spread.min = values.front();
    spread.max = values.back();
    spread.median = n % 2 ? values[middle] : (values[middle - 1] + values[middle]) * 0.5;
    // Nearest rank: the smallest value with at least 90 % of the values at or below it.
    const size_t rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(n)));
    // The rank counts from 1, hence the - 1: 10 values give rank 9 and index 8, while 5 values
    // give rank 5, the maximum.
    spread.p90 = values[std::max<size_t>(rank, 1) - 1];
    spread.count = n;
    return spread;
}

std::vector<double> PerRoundRatios(const std::vector<double>& numerator,
                                   const std::vector<double>& denominator)
{
    VOXEL_ASSERT(numerator.size() == denominator.size(), "one time of each side per round");
    const size_t rounds = std::min(numerator.size(), denominator.size());
    // A round without a positive denominator keeps its slot as 0, which SpreadOf then counts like
    // any other ratio.
    std::vector<double> ratios(rounds, 0.0);
    for (size_t r = 0; r < rounds; ++r)
        if (denominator[r] > 0.0)
            ratios[r] = numerator[r] / denominator[r];
    return ratios;
}

} // namespace Tmpl
