// Pruned occlusion logic: the scene's columns, the path each Update takes (the lattice walk
// or the cube map), and the rows of the walk in one pool run.
#include "logic/LogicPruned.h"

#include "logic/PrunedFullScan.h"
#include "logic/PrunedWalk.h"
#include "logic/VoxelVertices.h"

#include <atomic>
#include <cfloat>
#include <cmath>

namespace Tmpl
{

namespace
{

// Finite inverse components the walk's bounds hold for (see PrunedWalk.cpp).
constexpr float InverseLow = 0.5f;
constexpr float InverseHigh = 0x1p64f;

// The row's rounded inverse direction, as LogicDOD forms it.
Vec3 InverseDirection(const Vec3& centre, const Vec3& origin)
{
    const Vec3 d = {centre.x - origin.x, centre.y - origin.y, centre.z - origin.z};
    float s = d.x * d.x + d.y * d.y;
    s = s + d.z * d.z;
    const float k = 1.0f / std::sqrt(s);
    return {1.0f / (d.x * k), 1.0f / (d.y * k), 1.0f / (d.z * k)};
}

// No NaN component, finite ones within the walk's range, and infinite ones only on axes
// where no face plane is near the origin (a zero offset there would make NaN products).
bool WalkServes(const Vec3& inverse, const LatticeFrame& frame)
{
    const float components[3] = {inverse.x, inverse.y, inverse.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        const float magnitude = std::fabs(components[axis]);
        if (std::isnan(magnitude))
            return false;
        if (std::isinf(magnitude) ? frame.nearPlane[axis] : magnitude < InverseLow || magnitude > InverseHigh)
            return false;
    }
    return true;
}

} // namespace

bool LogicPruned::Initialize(const Settings& settings, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels || !cubeMap.Initialize(settings, voxels))
        return false;
    const size_t n = voxels.size();
    for (std::vector<float>* column : {&positionX, &positionY, &positionZ, &colorR, &colorG, &colorB})
        column->resize(n);
    for (size_t k = 0; k < n; ++k)
    {
        positionX[k] = voxels[k].position.x;
        positionY[k] = voxels[k].position.y;
        positionZ[k] = voxels[k].position.z;
        colorR[k] = voxels[k].color.x;
        colorG[k] = voxels[k].color.y;
        colorB[k] = voxels[k].color.z;
    }
    // The flags of the last Update stay until the next one.
    culled.resize(n, 0);
    count = n;
    halfSize = settings.voxelHalfSize;
    lattice.Build(positionX.data(), positionY.data(), positionZ.data(), n, halfSize);
    return true;
}

uint64_t LogicPruned::WalkRows(const Vec3& origin, const LatticeFrame& frame, uint64_t begin, uint64_t end,
                               uint64_t& rowTests)
{
    const SlabBoxes boxes = {positionX.data(), positionY.data(), positionZ.data(), halfSize, origin};
    uint64_t culledCount = 0;
    for (uint64_t i = begin; i < end; ++i)
    {
        const Vec3 inverse = InverseDirection({positionX[i], positionY[i], positionZ[i]}, origin);
        const SlabResult own = WalkServes(inverse, frame) ? LiteralSlab(boxes, i, inverse) : SlabResult{0.0f, false};
        bool hidden;
        if (own.hit && !(own.entry > FLT_MAX))
        {
            ++rowTests;
            hidden = WalkFindsWitness(lattice, frame, boxes, static_cast<uint32_t>(i), inverse, own.entry, rowTests);
        }
        else
        {
            const int64_t nearest = NearestOfEveryBox(boxes, count, inverse);
            hidden = nearest >= 0 && static_cast<uint64_t>(nearest) != i;
            rowTests += count;
        }
        culled[i] = hidden ? 1 : 0;
        culledCount += hidden ? 1 : 0;
    }
    return culledCount;
}

uint64_t LogicPruned::Update(const Settings& settings, const Vec3& origin)
{
    LatticeFrame frame;
    latticeLast = lattice.Valid() && settings.voxelHalfSize == lattice.HalfSize() && lattice.Frame(origin, frame);
    if (!latticeLast)
        return cubeMap.Update(settings, origin);
    std::atomic<uint64_t> testTotal{0};
    auto rows = [this, &origin, &frame, &testTotal](uint64_t begin, uint64_t end)
    {
        uint64_t rowTests = 0;
        const uint64_t culledCount = WalkRows(origin, frame, begin, end, rowTests);
        testTotal.fetch_add(rowTests, std::memory_order_relaxed);
        return culledCount;
    };
    const uint64_t culledCount = workers.Run(settings.threadCount, count, rows);
    tests = testTotal.load(std::memory_order_relaxed);
    return culledCount;
}

uint64_t LogicPruned::FillVertices(const Settings& settings, void* destination)
{
    const VoxelColumns<uint8_t> voxels = {positionX.data(), positionY.data(), positionZ.data(), colorR.data(),
                                          colorG.data(),    colorB.data(),    CulledFlags(),     count};
    return WriteVoxelVertices(settings, voxels, destination);
}

} // namespace Tmpl
