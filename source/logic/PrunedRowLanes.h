// The start of every row of the pruned design in SIMD lanes (the instruction set chosen at
// run time): the rounded inverse direction towards the row's centre, its own box's entry,
// whether the walk may serve it, and the test of the likeliest witness, across one face.
#pragma once

#include "logic/PrunedWalk.h"

#include <cstdint>

namespace Tmpl
{

// Rows handled per call.
constexpr uint64_t RowStartBlock = 64;
// Finite inverse components the walk's bounds hold for (see PrunedWalk.cpp).
constexpr float WalkInverseLow = 0.5f;
constexpr float WalkInverseHigh = 0x1p64f;

// How a row goes on: the full scan, the walk, or hidden already by its face neighbour.
enum RowStartKind : int32_t
{
    RowFullScan = 0,
    RowWalk = 1,
    RowHiddenByFace = 2,
};

// Per row: the inverse direction (InverseDirection in logic/Math.h), the own box's literal entry, and how
// the row goes on.
struct RowStarts
{
    alignas(64) float inverseX[RowStartBlock];
    alignas(64) float inverseY[RowStartBlock];
    alignas(64) float inverseZ[RowStartBlock];
    alignas(64) float entry[RowStartBlock];
    alignas(64) int32_t kind[RowStartBlock];
};

// What the row starts read besides the boxes: the lattice's face neighbours and, per axis,
// whether the origin is near a face plane (see WalkServes in LogicPruned.cpp).
struct RowStartScene
{
    const int32_t* faceNeighbours;
    bool nearPlane[3];
};

// Rows first to first + rowCount - 1 (rowCount at most RowStartBlock); the position
// columns must be readable up to a whole vector beyond them.
void StartRows(const SlabBoxes& boxes, const RowStartScene& scene, uint64_t first, uint64_t rowCount,
               RowStarts& starts);

} // namespace Tmpl
