// Pruned occlusion logic: the scene's columns, the path each Update takes (the lattice walk
// or the cube map), and the rows of the walk in one pool run.
#include "logic/LogicPruned.h"

#include "logic/PrunedFullScan.h"
#include "logic/PrunedRowLanes.h"
#include "logic/PrunedWalk.h"
#include "logic/VoxelVertices.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace Tmpl
{

namespace
{

// The widest vector, in floats.
constexpr size_t PositionPadding = 16;

// A step through 0 .. blocks - 1 that visits every block once (coprime to blocks) and
// spreads any run of consecutive tasks over the whole scene (near the golden ratio).
uint64_t SpreadStep(uint64_t blocks)
{
    uint64_t step = blocks * 618 / 1000 + 1;
    while (std::gcd(step, blocks) != 1)
        ++step;
    return step;
}

} // namespace

bool LogicPruned::Initialize(const Settings& settings, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels || !cubeMap.Initialize(settings, voxels))
        return false;
    const size_t n = voxels.size();
    // Positions are read a whole vector at a time.
    for (std::vector<float>* column : {&positionX, &positionY, &positionZ})
        column->assign(n + PositionPadding, 0.0f);
    for (std::vector<float>* column : {&colorR, &colorG, &colorB})
        column->resize(n);
    centres.assign(4 * n, 0.0f);
    for (size_t k = 0; k < n; ++k)
    {
        positionX[k] = voxels[k].position.x;
        positionY[k] = voxels[k].position.y;
        positionZ[k] = voxels[k].position.z;
        centres[4 * k] = voxels[k].position.x;
        centres[4 * k + 1] = voxels[k].position.y;
        centres[4 * k + 2] = voxels[k].position.z;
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
    const SlabBoxes boxes = {positionX.data(), positionY.data(), positionZ.data(),
                             centres.data(),   halfSize,         origin};
    uint64_t culledCount = 0;
    const RowStartScene scene = {lattice.FaceNeighbours(),
                                 {frame.nearPlane[0], frame.nearPlane[1], frame.nearPlane[2]}};
    RowStarts starts;
    for (uint64_t first = begin; first < end; first += RowStartBlock)
    {
        const uint64_t rowCount = std::min(RowStartBlock, end - first);
        StartRows(boxes, scene, first, rowCount, starts);
        rowTests += rowCount;
        for (uint64_t k = 0; k < rowCount; ++k)
        {
            const uint32_t row = static_cast<uint32_t>(first + k);
            const bool hidden = IsHidden(boxes, frame, row, starts, k, rowTests);
            culled[row] = hidden ? 1 : 0;
            culledCount += hidden ? 1 : 0;
        }
    }
    return culledCount;
}

bool LogicPruned::IsHidden(const SlabBoxes& boxes, const LatticeFrame& frame, uint32_t row,
                           const RowStarts& starts, uint64_t k, uint64_t& rowTests) const
{
    const Vec3 inverse = {starts.inverseX[k], starts.inverseY[k], starts.inverseZ[k]};
    const float entry = starts.entry[k];
    switch (starts.kind[k])
    {
    case RowHiddenByFace:
        ++rowTests;
        return true;
    case RowWalk:
        // The lanes' test of the face neighbour, then the rest.
        ++rowTests;
        return NeighbourIsWitness(lattice, boxes, row, inverse, entry, rowTests) ||
               WalkFindsWitness(lattice, frame, boxes, row, inverse, entry, rowTests);
    default:
        rowTests += count;
        const int64_t nearest = NearestOfEveryBox(boxes, count, inverse);
        return nearest >= 0 && static_cast<uint64_t>(nearest) != row;
    }
}

uint64_t LogicPruned::Update(const Settings& requested, const Vec3& origin)
{
    Settings settings = requested;
    settings.threadCount = std::min(WorkerPool::ResolveThreadCount(requested.threadCount), ThreadLimit());
    LatticeFrame frame;
    latticeLast =
        lattice.Valid() && settings.voxelHalfSize == lattice.HalfSize() && lattice.Frame(origin, frame);
    if (!latticeLast)
        return cubeMap.Update(settings, origin);
    std::atomic<uint64_t> testTotal{0};
    // The pool hands out blocks of rows; neighbouring blocks go to different chunks, since
    // the rows that walk far (the visible ones) sit together in the scene's order.
    const uint64_t blocks = (count + RowStartBlock - 1) / RowStartBlock;
    const uint64_t spread = SpreadStep(blocks);
    auto rows = [this, &origin, &frame, &testTotal, blocks, spread](uint64_t begin, uint64_t end)
    {
        uint64_t rowTests = 0;
        uint64_t culledCount = 0;
        for (uint64_t task = begin; task < end; ++task)
        {
            const uint64_t first = task * spread % blocks * RowStartBlock;
            culledCount += WalkRows(origin, frame, first, std::min(first + RowStartBlock, count), rowTests);
        }
        testTotal.fetch_add(rowTests, std::memory_order_relaxed);
        return culledCount;
    };
    const uint64_t culledCount = workers.Run(settings.threadCount, blocks, rows);
    tests = testTotal.load(std::memory_order_relaxed);
    return culledCount;
}

uint64_t LogicPruned::FillVertices(const Settings& settings, void* destination)
{
    const VoxelColumns<uint8_t> voxels = {positionX.data(), positionY.data(), positionZ.data(), colorR.data(),
                                          colorG.data(),    colorB.data(),    CulledFlags(),    count};
    return WriteVoxelVertices(settings, voxels, destination);
}

} // namespace Tmpl
