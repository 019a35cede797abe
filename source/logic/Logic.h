// The per-frame occlusion workload as an interface: a scene copied in by Initialize,
// the culled flags recomputed by Update from an origin, and the point stream written by
// FillVertices. LogicOOP and LogicDOD implement it with identical results.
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

    // Replaces the scene by a copy of voxels. A list longer than MaxVoxels is refused:
    // false, and the previous scene stays.
    virtual bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) = 0;

    // Recomputes every culled flag for rays from origin; returns the culled count.
    virtual uint64_t Update(const Settings& settings, const Vec3& origin) = 0;

    // The most threads this design's Update runs on; a design that splits its work into
    // fewer parts than MaxThreadCount says so here, and a larger threadCount gets this many.
    virtual uint32_t ThreadLimit() const { return MaxThreadCount; }

    // Writes the points to draw into destination (room for MaxVoxels) and returns how many:
    // culling off: every voxel in its colour; culling on with showCulledState: every voxel,
    // red if culled else green; culling on without it: the visible voxels in their colour.
    // A null destination writes nothing and returns 0.
    virtual uint64_t FillVertices(const Settings& settings, void* destination) = 0;
};

} // namespace Tmpl
