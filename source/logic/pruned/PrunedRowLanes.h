// The start of every row of the pruned design in SIMD lanes (the instruction set chosen at
// run time), reading the grid's records in cell order: the rounded inverse direction towards
// the row's centre, its own box's entry, whether the grid's paths may serve the row, and the
// test of its likeliest witness, across one face.
#pragma once

#include "logic/pruned/PrunedGrid.h"

#include <cstdint>

namespace Tmpl
{

// Rows handled per call.
constexpr uint64_t RowStartBlock = 64;
// Finite inverse components the walk's bounds hold for (step 2 of the margins' argument in
// docs/architecture.md).
constexpr float WalkInverseLow = 0.5f;
constexpr float WalkInverseHigh = 0x1p64f;

// How a row goes on: the scan of every box, the grid's paths, or hidden already by the first
// box across the face it leaves its cell through, towards the origin.
enum RowStartKind : int32_t
{
    RowToScan = 0,
    RowServed = 1,
    RowHiddenByFace = 2,
};

// Per row: the inverse direction (InverseDirection in logic/Math.h), the own box's literal
// entry, and how the row goes on.
struct RowStarts
{
    alignas(64) float inverseX[RowStartBlock];
    alignas(64) float inverseY[RowStartBlock];
    alignas(64) float inverseZ[RowStartBlock];
    alignas(64) float entry[RowStartBlock];
    alignas(64) int32_t kind[RowStartBlock];
    // Bit k: row k is RowHiddenByFace (read once, not row by row from the vectors just stored).
    uint64_t hiddenByFace;
};

// What the row starts read: the records and their face steps (PrunedGrid), the origin, the half size and, per
// axis, whether the origin is near a face plane (where an infinite inverse component could meet a zero
// offset).
struct RowStartScene
{
    const BoxRecord* records;
    const int16_t* faceSteps;
    Vec3 origin;
    float halfSize;
    bool nearPlane[3];
};

// Records first to first + rowCount - 1 (rowCount at most RowStartBlock); the records must
// be readable up to a whole vector beyond them.
void StartRows(const RowStartScene& scene, uint64_t first, uint64_t rowCount, RowStarts& starts);

} // namespace Tmpl
