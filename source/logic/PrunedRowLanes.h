// The start of every row of the pruned design in SIMD lanes (the instruction set chosen at
// run time): the rounded inverse direction towards the row's centre and its own box's entry.
#pragma once

#include "logic/PrunedWalk.h"

#include <cstdint>

namespace Tmpl
{

// Rows handled per call.
constexpr uint64_t RowStartBlock = 64;

// Per row: the inverse direction as LogicDOD forms it, the own box's literal entry, and
// whether that box is taken (hit, entry at most FLT_MAX).
struct RowStarts
{
    alignas(64) float inverseX[RowStartBlock];
    alignas(64) float inverseY[RowStartBlock];
    alignas(64) float inverseZ[RowStartBlock];
    alignas(64) float entry[RowStartBlock];
    alignas(64) int32_t taken[RowStartBlock];
};

// Rows first to first + rowCount - 1 (rowCount at most RowStartBlock); the position
// columns must be readable up to a whole vector beyond them.
void StartRows(const SlabBoxes& boxes, uint64_t first, uint64_t rowCount, RowStarts& starts);

} // namespace Tmpl
