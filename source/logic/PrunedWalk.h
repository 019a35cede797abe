// One row of the pruned design on the lattice: the literal slab test, and the walk from
// the row's own entry back to the origin that looks for a box the rule prefers to its own.
#pragma once

#include "logic/PrunedLattice.h"

#include <cfloat>
#include <cstdint>

namespace Tmpl
{

// The boxes as the slab test sees them for one origin: the centres as columns (for the
// lanes that read consecutive voxels) and as x, y, z, 0 per voxel (for single boxes, one
// cache line each).
struct SlabBoxes
{
    const float* positionX;
    const float* positionY;
    const float* positionZ;
    const float* centres;
    float halfSize;
    Vec3 origin;
};

struct SlabResult
{
    float entry;
    bool hit;
};

// The slab test of the rule in Logic.h, the same float operations in the same order:
// offsets (c - h) - o and (h + c) - o, products, the entry clamped to 0, the exit to FLT_MAX.
inline SlabResult LiteralSlab(const SlabBoxes& boxes, uint64_t j, const Vec3& inverse)
{
    const float h = boxes.halfSize;
    const Vec3 o = boxes.origin;
    const float* c = boxes.centres + 4 * j;
    float t1 = ((c[0] - h) - o.x) * inverse.x;
    float t2 = ((h + c[0]) - o.x) * inverse.x;
    const float xmin = t1 >= t2 ? t2 : t1;
    float tmin = xmin >= 0.0f ? xmin : 0.0f;
    const float xmax = t1 > t2 ? t1 : t2;
    float tmax = xmax > FLT_MAX ? FLT_MAX : xmax;

    t1 = ((c[1] - h) - o.y) * inverse.y;
    t2 = ((h + c[1]) - o.y) * inverse.y;
    const float ymin = t1 >= t2 ? t2 : t1;
    tmin = tmin > ymin ? tmin : ymin;
    const float ymax = t1 > t2 ? t1 : t2;
    tmax = tmax >= ymax ? ymax : tmax;

    t1 = ((c[2] - h) - o.z) * inverse.z;
    t2 = ((h + c[2]) - o.z) * inverse.z;
    const float zmin = t1 >= t2 ? t2 : t1;
    tmin = tmin > zmin ? tmin : zmin;
    const float zmax = t1 > t2 ? t1 : t2;
    tmax = tmax >= zmax ? zmax : tmax;
    return {tmin, !(tmin > tmax)};
}

// Whether a box in a cell next to row's own on the origin's side (across the two faces the
// row-start lanes leave, an edge or the corner) is a witness: hit with an entry below entry, or equal and a
// higher index. Any witness decides the row; most hidden rows have one there.
bool NeighbourIsWitness(const PrunedLattice& lattice, const SlabBoxes& boxes, uint32_t row,
                        const Vec3& inverse, float entry, uint64_t& tests);

// Whether row's ray hits some other box with an entry below its own entry, or equal to
// it with a higher index; entry must be the row's own, hit and at most FLT_MAX. Adds the
// slab tests it runs to tests.
bool WalkFindsWitness(const PrunedLattice& lattice, const LatticeFrame& frame, const SlabBoxes& boxes,
                      uint32_t row, const Vec3& inverse, float entry, uint64_t& tests);

} // namespace Tmpl
