// The start of every row of the pruned design in SIMD lanes (the instruction set chosen at
// run time), reading the grid's records in cell order: the rounded inverse direction towards
// the row's centre, its own box's entry, and whether the grid's paths may serve the row.
#pragma once

#include "logic/pruned/PrunedGrid.h"

#include <cstdint>

namespace Tmpl
{

// Rows handled per call.
constexpr uint64_t RowStartBlock = 64;
// Finite inverse components the walk's bounds hold for (see PrunedWalk.cpp).
constexpr float WalkInverseLow = 0.5f;
constexpr float WalkInverseHigh = 0x1p64f;

// Per row: the inverse direction (InverseDirection in logic/Math.h), the own box's literal
// entry, and whether the grid may serve the row (else the scan of every box does).
struct RowStarts
{
    alignas(64) float inverseX[RowStartBlock];
    alignas(64) float inverseY[RowStartBlock];
    alignas(64) float inverseZ[RowStartBlock];
    alignas(64) float entry[RowStartBlock];
    alignas(64) int32_t served[RowStartBlock];
};

// What the row starts read: the records, the origin, the half size and, per axis, whether
// the origin is near a face plane (where an infinite inverse component could meet a zero
// offset).
struct RowStartScene
{
    const BoxRecord* records;
    Vec3 origin;
    float halfSize;
    bool nearPlane[3];
};

// Records first to first + rowCount - 1 (rowCount at most RowStartBlock); the records must
// be readable up to a whole vector beyond them.
void StartRows(const RowStartScene& scene, uint64_t first, uint64_t rowCount, RowStarts& starts);

} // namespace Tmpl
