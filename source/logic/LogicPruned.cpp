// Pruned occlusion logic: the scene's columns, the path each Update takes (the lattice walk,
// every box from far away, or the cube map), and the rows of either of the first two in one
// pool run.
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
// Seen from farther than this many scene radii, the scene lies within a few cells of the
// cube map, which then tests about every box per row: testing every box outright is faster.
constexpr double FarRadii = 256.0;
// Beyond half a cell of margin a grown box reaches two cells on either side and the walk
// tests many more boxes per piece: from far away, the neighbours and then every box are
// faster (large scene, h = 20: the walk 36x dod at 8e7, margin 0.48, and 1.8x at 9e7, 0.54;
// every box 4x at both).
constexpr double CheapWalkMargin = 0.5;
static_assert(RowStartBlock <= EveryBoxRowsMax);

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
    MeasureScene();
    return true;
}

void LogicPruned::MeasureScene()
{
    const float* columns[3] = {positionX.data(), positionY.data(), positionZ.data()};
    double spread = 0.0;
    sceneRadius = INFINITY;
    for (int axis = 0; axis < 3; ++axis)
    {
        double low = INFINITY, high = -INFINITY;
        for (uint64_t k = 0; k < count; ++k)
        {
            if (!std::isfinite(columns[axis][k]))
                return;
            low = std::min(low, double{columns[axis][k]});
            high = std::max(high, double{columns[axis][k]});
        }
        sceneCentre[axis] = (low + high) / 2.0;
        spread += (high - low) * (high - low) / 4.0;
    }
    if (count > 0)
        sceneRadius = std::sqrt(spread) + std::fabs(double{halfSize}) * std::sqrt(3.0);
}

bool LogicPruned::IsFar(const Vec3& origin) const
{
    const double offset[3] = {origin.x - sceneCentre[0], origin.y - sceneCentre[1],
                              origin.z - sceneCentre[2]};
    const double distance = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    // False for a NaN distance or radius.
    return std::isfinite(distance) && distance > FarRadii * sceneRadius;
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

uint64_t LogicPruned::CullFarRows(const SlabBoxes& boxes, bool neighbours, uint64_t begin, uint64_t end,
                                  uint64_t& rowTests)
{
    uint32_t pending[EveryBoxRowsMax];
    Vec3 inverses[EveryBoxRowsMax];
    size_t pendingCount = 0;
    uint64_t culledCount = 0;
    for (uint64_t first = begin; first < end; first += RowStartBlock)
    {
        const uint64_t last = std::min(first + RowStartBlock, end);
        culledCount +=
            neighbours ? TryNeighbours(boxes, first, last, pending, inverses, pendingCount, rowTests) : 0;
        for (uint64_t row = first; !neighbours && row < last; ++row)
        {
            pending[pendingCount] = static_cast<uint32_t>(row);
            inverses[pendingCount++] =
                InverseDirection(boxes.origin, {positionX[row], positionY[row], positionZ[row]});
        }
    }
    return culledCount +
           CullOverEveryBox(farOffsets, {pending, inverses, pendingCount}, culled.data(), rowTests);
}

uint64_t LogicPruned::TryNeighbours(const SlabBoxes& boxes, uint64_t first, uint64_t last, uint32_t* pending,
                                    Vec3* inverses, size_t& pendingCount, uint64_t& rowTests)
{
    // Every axis counted as near a face plane: only rows with finite inverse components
    // try the neighbours, so no slab product is NaN and any witness culls the row.
    RowStarts starts;
    StartRows(boxes, {lattice.FaceNeighbours(), {true, true, true}}, first, last - first, starts);
    rowTests += last - first;
    uint64_t culledCount = 0;
    for (uint64_t k = 0; k < last - first; ++k)
    {
        const uint32_t row = static_cast<uint32_t>(first + k);
        const Vec3 inverse = {starts.inverseX[k], starts.inverseY[k], starts.inverseZ[k]};
        const int32_t kind = starts.kind[k];
        rowTests += kind == RowFullScan ? 0 : 1;
        if (kind == RowHiddenByFace ||
            (kind == RowWalk && NeighbourIsWitness(lattice, boxes, row, inverse, starts.entry[k], rowTests)))
        {
            culled[row] = 1;
            ++culledCount;
            continue;
        }
        pending[pendingCount] = row;
        inverses[pendingCount++] = inverse;
    }
    return culledCount;
}

template <class Rows>
uint64_t LogicPruned::RunBlocks(const Settings& settings, uint64_t blockRows, Rows&& rows)
{
    std::atomic<uint64_t> testTotal{0};
    // The pool hands out blocks of rows; neighbouring blocks go to different chunks, since
    // the rows that cost the most (the visible ones) sit together in the scene's order.
    const uint64_t blocks = (count + blockRows - 1) / blockRows;
    const uint64_t spread = SpreadStep(blocks);
    auto run = [this, &rows, &testTotal, blockRows, blocks, spread](uint64_t begin, uint64_t end)
    {
        uint64_t rowTests = 0;
        uint64_t culledCount = 0;
        for (uint64_t task = begin; task < end; ++task)
        {
            const uint64_t first = task * spread % blocks * blockRows;
            culledCount += rows(first, std::min(first + blockRows, count), rowTests);
        }
        testTotal.fetch_add(rowTests, std::memory_order_relaxed);
        return culledCount;
    };
    const uint64_t culledCount = workers.Run(settings.threadCount, blocks, run);
    tests = testTotal.load(std::memory_order_relaxed);
    return culledCount;
}

uint64_t LogicPruned::RunWalk(const Settings& settings, const Vec3& origin, const LatticeFrame& frame)
{
    return RunBlocks(settings, RowStartBlock,
                     [this, &origin, &frame](uint64_t begin, uint64_t end, uint64_t& rowTests)
                     { return WalkRows(origin, frame, begin, end, rowTests); });
}

uint64_t LogicPruned::RunEveryBox(const Settings& settings, const Vec3& origin)
{
    const SlabBoxes boxes = {positionX.data(), positionY.data(),       positionZ.data(),
                             centres.data(),   settings.voxelHalfSize, origin};
    farOffsets.Form(boxes, count);
    // The neighbours are the lattice's, and their test needs every offset finite.
    const bool neighbours =
        lattice.Valid() && settings.voxelHalfSize == lattice.HalfSize() && farOffsets.fast;
    // Blocks as long as they may be (more rows per load), yet many per thread: the pool
    // hands out blocks, and the last ones decide when the Update ends.
    const uint64_t perThread = (count + 16 * settings.threadCount - 1) / (16 * settings.threadCount);
    const uint64_t blockRows = std::clamp<uint64_t>(
        (perThread + RowStartBlock - 1) / RowStartBlock * RowStartBlock, RowStartBlock, EveryBoxRowsMax);
    return RunBlocks(settings, blockRows,
                     [this, &boxes, neighbours](uint64_t begin, uint64_t end, uint64_t& rowTests)
                     { return CullFarRows(boxes, neighbours, begin, end, rowTests); });
}

uint64_t LogicPruned::Update(const Settings& requested, const Vec3& origin)
{
    Settings settings = requested;
    settings.threadCount = std::min(WorkerPool::ResolveThreadCount(requested.threadCount), ThreadLimit());
    LatticeFrame frame;
    const bool walks =
        lattice.Valid() && settings.voxelHalfSize == lattice.HalfSize() && lattice.Frame(origin, frame);
    path = walks && frame.margin <= CheapWalkMargin ? Path::Walk
           : IsFar(origin)                          ? Path::EveryBox
           : walks                                  ? Path::Walk
                                                    : Path::CubeMap;
    switch (path)
    {
    case Path::Walk:
        return RunWalk(settings, origin, frame);
    case Path::EveryBox:
        return RunEveryBox(settings, origin);
    default:
        return cubeMap.Update(settings, origin);
    }
}

uint64_t LogicPruned::FillVertices(const Settings& settings, void* destination)
{
    const VoxelColumns<uint8_t> voxels = {positionX.data(), positionY.data(), positionZ.data(), colorR.data(),
                                          colorG.data(),    colorB.data(),    CulledFlags(),    count};
    return WriteVoxelVertices(settings, voxels, destination);
}

} // namespace Tmpl
