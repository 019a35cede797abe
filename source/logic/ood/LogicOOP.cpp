// Object-oriented occlusion logic: each ray object walks every voxel object through
// one Intersect call per pair, keeping its nearest hit on itself.
#include "logic/ood/LogicOOP.h"

#include "logic/SlabTest.h"

#include <cfloat>
#include <cmath>

namespace Tmpl
{

namespace
{

// Entry and exit distances of the ray into the object's box: the box is hit unless
// tmin > tmax. The differences are taken first and the products second.
inline __attribute__((always_inline)) void SlabDistances(const VoxelObject& object, const Vec3& origin,
                                                         const Vec3& inverse, float& tmin, float& tmax)
{
    const BoxOffsets box = {object.boxMin.x - origin.x, object.boxMax.x - origin.x,
                            object.boxMin.y - origin.y, object.boxMax.y - origin.y,
                            object.boxMin.z - origin.z, object.boxMax.z - origin.z};
    const SlabSpan span = SlabTest(box, inverse);
    tmin = span.entry;
    tmax = span.exit;
}

} // namespace

void VoxelObject::Assign(const Vec3& centre, float halfSize, const Vec3& colour)
{
    position = centre;
    boxMin = {centre.x - halfSize, centre.y - halfSize, centre.z - halfSize};
    boxMax = {halfSize + centre.x, halfSize + centre.y, halfSize + centre.z};
    color = colour;
}

void Ray::Begin(const VoxelObject& sourceObject, const Vec3& rayOrigin, const Vec3& inverse)
{
    source = &sourceObject;
    nearest = &sourceObject;
    origin = rayOrigin;
    inverseDirection = inverse;
    float tmin = 0.0f;
    float tmax = 0.0f;
    SlabDistances(sourceObject, origin, inverse, tmin, tmax);
    // The source's own entry is a valid start only where the search from the largest float
    // would take it. From an origin so far away that the squared distance overflows, a ray
    // can miss its own box or enter it only at infinity, and seeding with that entry would
    // keep or take boxes the search from the largest float treats otherwise.
    const bool ownBoxTaken = !(tmin > tmax) && !(tmin > FLT_MAX);
    nearestDistance = ownBoxTaken ? tmin : FLT_MAX;
}

// Kept out of line: one real call per ordered pair is what this design measures.
__attribute__((noinline)) const VoxelObject* Ray::Intersect(const VoxelObject& object)
{
    float tmin = 0.0f;
    float tmax = 0.0f;
    SlabDistances(object, origin, inverseDirection, tmin, tmax);
    if (!(tmin > tmax) && !(tmin > nearestDistance))
    {
        nearestDistance = tmin;
        nearest = &object;
    }
    return nearest;
}

bool LogicOOP::Initialize(const Settings& settings, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels)
        return false;
    objects.resize(voxels.size());
    rays.resize(voxels.size());
    count = 0;
    for (const Voxel& voxel : voxels)
        objects[count++].Assign(voxel.position, settings.voxelHalfSize, voxel.color);
    return true;
}

uint64_t LogicOOP::UpdateRows(const Vec3& origin, uint64_t begin, uint64_t end)
{
    uint64_t culledCount = 0;
    for (uint64_t i = begin; i < end; ++i)
    {
        VoxelObject& object = objects[i];
        Ray& ray = rays[i];
        ray.Begin(object, origin, InverseDirection(origin, object.position));
        for (uint64_t j = 0; j < count; ++j)
            ray.Intersect(objects[j]);
        object.culled = ray.nearest != &object;
        if (object.culled)
            ++culledCount;
    }
    return culledCount;
}

uint64_t LogicOOP::Update(const Settings&, const Vec3& origin)
{
    auto rows = [this, &origin](uint64_t begin, uint64_t end) { return UpdateRows(origin, begin, end); };
    return SplitRows(count, rows);
}

uint64_t LogicOOP::FillVertices(const Settings& settings, void* destination)
{
    if (destination == nullptr)
        return 0;
    VOXEL_ASSERT(count <= MaxVoxels, "the destination has room for MaxVoxels points");
    VoxelVertex* out = static_cast<VoxelVertex*>(destination);
    uint64_t written = 0;
    for (uint64_t k = 0; k < count; ++k)
    {
        const VoxelObject& object = objects[k];
        if (!settings.culling)
            out[written++] = {object.position, object.color};
        else if (settings.showCulledState)
            out[written++] = {object.position, object.culled ? CulledColor : VisibleColor};
        else if (!object.culled)
            out[written++] = {object.position, object.color};
    }
    return written;
}

} // namespace Tmpl
