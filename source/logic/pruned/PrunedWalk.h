// One row of the pruned design on the grid: the walk from the row's own entry back to the
// origin that looks for a box the rule prefers to its own, and the cheaper look at the cells
// next to the row's own that settles most hidden rows first.
#pragma once

#include "logic/SlabTest.h"
#include "logic/pruned/PrunedGrid.h"

#include <cstdint>

namespace Tmpl
{

// One row's ray: its record, voxel index, inverse direction and its own box's entry (hit,
// at most FLT_MAX), and the boxes it is tested against.
struct WalkRay
{
    const PrunedGrid& grid;
    Vec3 origin;
    float halfSize;
    uint32_t record;
    int32_t voxel;
    Vec3 inverse;
    float entry;
};

// Whether some box in a cell next to the row's own on the origin's side (across a face, an
// edge or the corner), or another box in its own cell, is a witness: hit with an entry below
// the row's own, or equal and a higher index. Any witness decides the row; most hidden rows
// have one there. The box the row starts tested across the main face is left out. Adds the
// slab tests it runs to tests.
bool NeighbourIsWitness(const WalkRay& ray, uint64_t& tests);

// Whether the row's ray hits some other box with an entry below its own, or equal to it
// with a higher index: the whole answer, for a frame the grid gave and a row the row
// starts let walk. Adds the slab tests it runs to tests.
bool WalkFindsWitness(const WalkRay& ray, const GridFrame& frame, uint64_t& tests);

// Whether some box of an occupied cell whose grown cell meets the box spanned by points from
// and to is a witness for the row; one piece of a walk.
bool PieceHasWitness(const WalkRay& ray, const GridFrame& frame, const double* from, const double* to,
                     uint64_t& tests);

// Rows of one Update walked together, each as a WalkRay of the same grid, origin and half size:
// enough that few lanes stand idle at a group's end, few enough to stay in L1 (about 3 KB).
constexpr size_t WalkGroupRows = 128;
struct WalkGroup
{
    const PrunedGrid* grid;
    Vec3 origin;
    float halfSize;
    size_t count;
    uint32_t record[WalkGroupRows];
    int32_t voxel[WalkGroupRows];
    Vec3 inverse[WalkGroupRows];
    float entry[WalkGroupRows];

    void Add(uint32_t row, int32_t index, const Vec3& direction, float rowEntry)
    {
        record[count] = row;
        voxel[count] = index;
        inverse[count] = direction;
        entry[count] = rowEntry;
        ++count;
    }
};

// found[k] = WalkFindsWitness for row k of the group, from walks in SIMD lanes (the
// instruction set chosen at run time; one lane: the scalar walk itself).
void WalkGroupInLanes(const WalkGroup& group, const GridFrame& frame, bool* found, uint64_t& tests);

} // namespace Tmpl
