// ood, the object-oriented design, owns this folder: LogicOOP, an array of voxel objects
// (VoxelObject), each holding its box, and one ray object (Ray) per voxel whose member
// Intersect is called once per ordered pair.
#pragma once

#include "base/Assert.h"
#include "logic/Logic.h"
#include "logic/WorkerPool.h"

#include <vector>

namespace Tmpl
{

struct VoxelObject
{
    Vec3 position;
    Vec3 boxMin;
    Vec3 boxMax;
    Vec3 color;
    bool culled = false;

    // Sets centre, box and colour; leaves culled as it was.
    void Assign(const Vec3& centre, float halfSize, const Vec3& colour);
};

struct Ray
{
    const VoxelObject* source = nullptr;
    const VoxelObject* nearest = nullptr;
    Vec3 origin;
    Vec3 inverseDirection;
    float nearestDistance = 0.0f;

    // Starts the search at the source with the ray's entry distance into the source's box,
    // or with the largest float when the ray misses that box or enters it beyond that.
    void Begin(const VoxelObject& sourceObject, const Vec3& rayOrigin, const Vec3& inverse);
    // Slab test against object's box; a hit no farther than the nearest so far becomes nearest.
    const VoxelObject* Intersect(const VoxelObject& object);
};

class LogicOOP : public Logic
{
public:
    bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) override;
    // Rows are split across the lent threads.
    uint64_t Update(const Settings& settings, const Vec3& origin) override;
    uint64_t FillVertices(const Settings& settings, void* destination) override;

    uint64_t Count() const { return count; }
    bool IsCulled(uint64_t index) const
    {
        VOXEL_ASSERT(index < count, "a voxel of the scene");
        return objects[index].culled;
    }

private:
    uint64_t UpdateRows(const Vec3& origin, uint64_t begin, uint64_t end);

    std::vector<VoxelObject> objects;
    std::vector<Ray> rays;
    uint64_t count = 0;
};

} // namespace Tmpl
