// The per-frame occlusion workload as an interface: a scene copied in by Initialize, the
// culled flags recomputed by Update from an origin, the point stream written by FillVertices.
// The designs of logic/Designs.h implement it, and every one gives exactly the culled
// set of this rule, voxel for voxel, on every instruction set and thread count:
//
// With c_j the centre of voxel j, h the half size given to Initialize (a half size in
// Update's settings is not read) and o the origin, voxel i is culled when
// the first box its ray enters is another voxel's. Every step is a 32-bit float operation
// in this order, each result rounded (no fused multiply-add, no wider intermediates):
//   1. inverse = InverseDirection(o, c_i) (logic/Math.h): the reciprocals of the unit
//      direction from o to c_i. A zero component gives an infinity.
//   2. nearest = i, nearestDistance = FLT_MAX. For every j, i itself included, in index
//      order, the slab test against the box c_j - h .. c_j + h:
//        x: t1 = ((c_j.x - h) - o.x) * inverse.x, t2 = ((h + c_j.x) - o.x) * inverse.x;
//           xmin = t1 >= t2 ? t2 : t1; tmin = xmin >= 0 ? xmin : 0;
//           xmax = t1 > t2 ? t1 : t2; tmax = xmax > FLT_MAX ? FLT_MAX : xmax.
//        y, z: t1, t2 and ymin, ymax as for x; tmin = tmin > ymin ? tmin : ymin;
//           tmax = tmax >= ymax ? ymax : tmax.
//        The box is hit unless tmin > tmax; a hit box becomes the nearest unless
//        tmin > nearestDistance: then nearestDistance = tmin, nearest = j.
//   3. Voxel i is culled exactly when nearest != i; Update returns how many are.
// Every comparison is ordered (false when either side is NaN) and each selection takes the
// operand written, which fixes the outcome for NaN and infinite slab products (an origin
// in a face plane of a box the ray runs parallel to gives infinity × 0). What follows:
// entries are clamped to 0, so a box around the origin is entered at 0 and a box behind
// it is never hit; a grazed box (entry equal to exit) is hit; and ties go to the higher
// index: among the hit boxes entered first, the highest index is the nearest, so a
// higher-indexed neighbour entered exactly where voxel i's own box is culls voxel i.
#pragma once

#include "logic/Math.h"
#include "logic/Settings.h"
#include "logic/Voxel.h"
#include "logic/WorkerPool.h"

#include <cstdint>
#include <vector>

namespace Tmpl
{

// Capacity of the voxel vertex buffer and of LogicDOD.
constexpr uint64_t MaxVoxels = 1048576;

// One point of the vertex stream: position then colour, 24 bytes, no padding.
struct VoxelVertex
{
    Vec3 position;
    Vec3 color;
};

static_assert(sizeof(VoxelVertex) == 24);

// The colours FillVertices gives culled and visible voxels when the culled state is shown.
constexpr Vec3 CulledColor = {1.0f, 0.0f, 0.0f};
constexpr Vec3 VisibleColor = {0.0f, 1.0f, 0.0f};

class Logic
{
public:
    virtual ~Logic() = default;

    // Replaces the scene by a copy of voxels, with settings.voxelHalfSize the half size every
    // later Update uses. A list longer than MaxVoxels is refused:
    // false, and the previous scene stays.
    virtual bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) = 0;

    // Recomputes every culled flag for rays from origin; returns the culled count.
    virtual uint64_t Update(const Settings& settings, const Vec3& origin) = 0;

    // Writes the points to draw into destination (room for MaxVoxels) and returns how many:
    // culling off: every voxel in its colour; culling on with showCulledState: every voxel,
    // red if culled else green; culling on without it: the visible voxels in their colour.
    // A null destination writes nothing and returns 0.
    virtual uint64_t FillVertices(const Settings& settings, void* destination) = 0;

    // The threads Update runs on, lent by whoever runs the design and kept alive by it while
    // this logic holds them; without a pool (null) Update runs on the calling thread alone.
    void LendWorkers(WorkerPool* pool) { workers = pool; }
    WorkerPool* Workers() const { return workers; }
    // The threads the last Update ran on, the calling thread included (1 before any).
    uint32_t LastUpdateThreadCount() const { return lastThreads; }

protected:
    // Rows [0, rowCount) through function on the lent threads, in chunks of at least grain.
    template <typename F> uint64_t SplitRows(uint64_t rowCount, F& function, uint64_t grain = 1)
    {
        if (!workers)
        {
            lastThreads = 1;
            return function(uint64_t{0}, rowCount);
        }
        const uint64_t sum = workers->Run(rowCount, function, grain);
        lastThreads = workers->LastRunThreadCount();
        return sum;
    }

private:
    WorkerPool* workers = nullptr;
    uint32_t lastThreads = 1;
};

} // namespace Tmpl
