// The slab test of the rule in Logic.h for one ray and one box, written once for every scalar
// path: the box's six offsets from the origin in, entry and exit out, each selection as written.
#pragma once

#include "logic/Math.h"

#include <cfloat>

namespace Tmpl
{

// One box's offsets from the origin on each axis: (c - h) - o and (h + c) - o.
struct BoxOffsets
{
    float lowX, highX, lowY, highY, lowZ, highZ;
};

inline BoxOffsets OffsetsOf(const Vec3& centre, float h, const Vec3& o)
{
    return {(centre.x - h) - o.x, (h + centre.x) - o.x, (centre.y - h) - o.y,
            (h + centre.y) - o.y, (centre.z - h) - o.z, (h + centre.z) - o.z};
}

// Entry and exit of the ray; the box is hit unless entry > exit.
struct SlabSpan
{
    float entry;
    float exit;
    bool Hit() const { return !(entry > exit); }
};

inline __attribute__((always_inline)) SlabSpan SlabTest(const BoxOffsets& box, const Vec3& inverse)
{
    float t1 = box.lowX * inverse.x;
    float t2 = box.highX * inverse.x;
    const float xmin = t1 >= t2 ? t2 : t1;
    float tmin = xmin >= 0.0f ? xmin : 0.0f;
    const float xmax = t1 > t2 ? t1 : t2;
    float tmax = xmax > FLT_MAX ? FLT_MAX : xmax;

    t1 = box.lowY * inverse.y;
    t2 = box.highY * inverse.y;
    const float ymin = t1 >= t2 ? t2 : t1;
    tmin = tmin > ymin ? tmin : ymin;
    const float ymax = t1 > t2 ? t1 : t2;
    tmax = tmax >= ymax ? ymax : tmax;

    t1 = box.lowZ * inverse.z;
    t2 = box.highZ * inverse.z;
    const float zmin = t1 >= t2 ? t2 : t1;
    tmin = tmin > zmin ? tmin : zmin;
    const float zmax = t1 > t2 ? t1 : t2;
    tmax = tmax >= zmax ? zmax : tmax;
    return {tmin, tmax};
}

} // namespace Tmpl
