// Pruned occlusion logic: the scene's columns and grid, the path each row of an Update takes
// (the walk, the neighbours, or dod's scan of every box), and the rows in one pool run.
#include "logic/pruned/LogicPruned.h"

#include "logic/VoxelVertices.h"
#include "logic/dod/RowScan.h"
#include "logic/pruned/PrunedRowLanes.h"
#include "logic/pruned/PrunedWalk.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace Tmpl
{

namespace
{

// Room for a whole vector beyond the last position.
constexpr size_t PositionPadding = 16;

// Where the paths part. None of these bounds exactness (any value gives the same flags);
// each only says which path is cheaper where.
// - A walk's margin (cells) below which a row first tries the cells next to its own: a thin
//   margin makes the walk's first piece test only the cells the ray leaves through, and most
//   hidden rows find their witness among the neighbours; at a quarter cell and beyond the
//   first piece takes in those cells anyway and the separate look is paid twice.
constexpr double NeighboursFirstMargin = 0.25;
// Past half a cell of margin a grown box reaches two cells on either side of the ray, so a
// walk tests up to 5 x 5 boxes a piece instead of 3 x 3. That only pays while the rays fan
// out over the scene: from farther than 256 grid diagonals the scene lies within a cone of
// less than a quarter degree, rows hide behind their direct neighbours, and the
// neighbours' test with the scan behind it is cheaper.
constexpr double WideMargin = 0.5;
constexpr double FarDiagonals = 256.0;
// Rows waiting for the scan: it shares each box load among the queued rows of one sign
// pattern, so it wants them in numbers; 256 rows are 8 KB of state, well inside L1.
constexpr size_t ScanQueueRows = 256;

// When the walk's rows share the lent threads (the other paths' rows cost far more, and
// always share them). A cold row on the walk costs some tens of nanoseconds, while waking a
// sleeper blocks the waker for microseconds and the sleeper runs tens to hundreds of them
// later. Below AloneBlocks blocks of rows (about a hundred microseconds on one thread) the
// woken workers would arrive when little is left, so the caller runs every row alone, as on
// one thread: the grid read ahead, the rows in cell order, nobody woken. Above it the caller
// wakes the workers first and reads the grid ahead while they come, so that they find it in
// the shared cache.
constexpr uint64_t AloneBlocks = 96;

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

// What one Update's rows read: the path, the frame for the walk, and the scan's boxes.
struct LogicPruned::UpdateRun
{
    Path path;
    // Whether rows on the walk try the cells next to their own first.
    bool neighboursFirst;
    GridFrame frame;
    BoxScan boxes;
};

namespace
{

// What the scan's fast lanes need: each box's low offset at most its high one and no NaN in
// any slab product (every box offset finite).
bool FastBoxes(const BoxScan& boxes)
{
    return boxes.halfSize >= 0.0f && BoxOffsetsAllFinite(boxes);
}

// One thread's rows: the queue for the scan, its tests and paths.
struct RowWork
{
    RowWork(const PrunedGrid& grid, const BoxScan& boxes, uint8_t* culled)
        : grid(grid), boxes(boxes), culled(culled)
    {
        walks.grid = &grid;
        walks.origin = boxes.origin;
        walks.halfSize = boxes.halfSize;
        walks.count = 0;
    }

    const PrunedGrid& grid;
    // Rows waiting for the walk, walked together in lanes.
    WalkGroup walks;
    // A copy: whether the scan's fast lanes may run is found out at the first flush.
    BoxScan boxes;
    bool boxesChecked = false;
    uint8_t* culled;
    RowScan queue[ScanQueueRows];
    size_t queued = 0;
    uint64_t tests = 0;
    uint8_t paths = 0;
    uint64_t culledCount = 0;

    void Decide(int32_t voxel, bool hidden)
    {
        culled[voxel] = hidden ? 1 : 0;
        culledCount += hidden ? 1 : 0;
    }

    void Queue(const Vec3& inverse, uint64_t voxel)
    {
        queue[queued++] = {inverse, FLT_MAX, -1, voxel};
        paths |= LogicPruned::Scan;
        if (queued == ScanQueueRows)
            Flush();
    }

    void Walk(const GridFrame& frame, uint32_t record, int32_t voxel, const Vec3& inverse, float entry)
    {
        walks.Add(record, voxel, inverse, entry);
        if (walks.count == WalkGroupRows)
            FlushWalks(frame);
    }

    void FlushWalks(const GridFrame& frame)
    {
        bool found[WalkGroupRows];
        WalkGroupInLanes(walks, frame, found, tests);
        for (size_t k = 0; k < walks.count; ++k)
            Decide(walks.voxel[k], found[k]);
        walks.count = 0;
    }

    // The rule's outcome for every queued row: the nearest box, the row's own if none.
    void Flush()
    {
        if (!boxesChecked)
            boxes.fastBoxes = FastBoxes(boxes);
        boxesChecked = true;
        ScanEveryBox(boxes, queue, queued);
        for (size_t k = 0; k < queued; ++k)
        {
            const RowScan& row = queue[k];
            Decide(static_cast<int32_t>(row.row),
                   row.nearestIndex >= 0 && static_cast<uint64_t>(row.nearestIndex) != row.row);
        }
        tests += queued * boxes.count;
        queued = 0;
    }
};

// Rows first to end - 1 in index order, every one to the scan.
void ScanRows(RowWork& work, uint64_t first, uint64_t end)
{
    const BoxScan& boxes = work.boxes;
    for (uint64_t row = first; row < end; ++row)
        work.Queue(InverseDirection(boxes.origin,
                                    {boxes.positionX[row], boxes.positionY[row], boxes.positionZ[row]}),
                   row);
}

// Records first to end - 1 (rows in cell order) on the grid: the walk (frame given) or the
// neighbours, and the scan for what they cannot serve or decide.
void GridRows(RowWork& work, const GridFrame* frame, bool neighboursFirst, uint64_t first, uint64_t end)
{
    const PrunedGrid& grid = work.grid;
    const BoxScan& boxes = work.boxes;
    // From far away only rows with finite inverse components try the neighbours: no slab
    // product is then NaN, so any witness culls the row.
    const RowStartScene scene = {grid.Records(),
                                 grid.FaceSteps(),
                                 boxes.origin,
                                 boxes.halfSize,
                                 {frame ? frame->nearPlane[0] : true, frame ? frame->nearPlane[1] : true,
                                  frame ? frame->nearPlane[2] : true}};
    RowStarts starts;
    StartRows(scene, first, end - first, starts);
    const uint64_t rowCount = end - first;
    work.tests += rowCount + static_cast<uint64_t>(__builtin_popcountll(starts.hiddenByFace));
    const uint8_t path = frame ? LogicPruned::Walk : LogicPruned::Neighbours;
    work.paths |= starts.hiddenByFace != 0 ? path : 0;
    for (uint64_t bits = starts.hiddenByFace; bits != 0; bits &= bits - 1)
        work.Decide(grid.Records()[first + static_cast<uint64_t>(__builtin_ctzll(bits))].index, true);
    const uint64_t all = rowCount == 64 ? ~uint64_t{0} : (uint64_t{1} << rowCount) - 1;
    for (uint64_t bits = all & ~starts.hiddenByFace; bits != 0; bits &= bits - 1)
    {
        const uint64_t k = static_cast<uint64_t>(__builtin_ctzll(bits));
        const uint32_t record = static_cast<uint32_t>(first + k);
        const int32_t voxel = grid.Records()[record].index;
        const Vec3 inverse = {starts.inverseX[k], starts.inverseY[k], starts.inverseZ[k]};
        if (starts.kind[k] == RowToScan)
        {
            work.Queue(inverse, static_cast<uint64_t>(voxel));
            continue;
        }
        work.paths |= path;
        const WalkRay ray = {grid, boxes.origin, boxes.halfSize, record, voxel, inverse, starts.entry[k]};
        if (neighboursFirst && NeighbourIsWitness(ray, work.tests))
            work.Decide(voxel, true);
        else if (frame)
            work.Walk(*frame, record, voxel, inverse, starts.entry[k]);
        else
            work.Queue(inverse, static_cast<uint64_t>(voxel));
    }
}

} // namespace

bool LogicPruned::Initialize(const Settings& settings, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels)
        return false;
    const size_t n = voxels.size();
    for (std::vector<float>* column : {&positionX, &positionY, &positionZ})
        column->assign(n + PositionPadding, 0.0f);
    for (std::vector<float>* column : {&colorR, &colorG, &colorB})
        column->resize(n);
    SplitIntoColumns(voxels, positionX.data(), positionY.data(), positionZ.data(), colorR.data(),
                     colorG.data(), colorB.data());
    // The flags of the last Update stay until the next one.
    culled.resize(n, 0);
    count = n;
    halfSize = settings.voxelHalfSize;
    grid.Build(positionX.data(), positionY.data(), positionZ.data(), n, halfSize);
    return true;
}

uint64_t LogicPruned::RunRows(const UpdateRun& run)
{
    std::atomic<uint64_t> testTotal{0};
    std::atomic<uint8_t> pathsTaken{0};
    const uint64_t blocks = (count + RowStartBlock - 1) / RowStartBlock;
    // On several threads the pool hands out blocks of rows; neighbouring blocks then go to
    // different chunks, since the rows that cost the most (the visible ones) sit together.
    // One thread takes them in cell order.
    const bool alone = !Workers() || Workers()->ThreadCount() == 1 ||
                       (run.path == Walk && blocks < AloneBlocks && !shareShortUpdates);
    const uint64_t spread = alone || blocks <= 1 ? 1 : SpreadStep(blocks);
    if (!alone && run.path == Walk)
        Workers()->ExpectWork();
    if (run.path != Scan && (alone || run.path == Walk))
        readAheadSum += grid.ReadAhead();
    auto rows = [this, &run, &testTotal, &pathsTaken, blocks, spread](uint64_t begin, uint64_t end)
    {
        RowWork work(grid, run.boxes, culled.data());
        for (uint64_t task = begin; task < end; ++task)
        {
            const uint64_t first = task * spread % blocks * RowStartBlock;
            const uint64_t last = std::min(first + RowStartBlock, count);
            if (run.path == Scan)
                ScanRows(work, first, last);
            else
                GridRows(work, run.path == Walk ? &run.frame : nullptr, run.neighboursFirst, first, last);
        }
        if (work.walks.count > 0)
            work.FlushWalks(run.frame);
        if (work.queued > 0)
            work.Flush();
        testTotal.fetch_add(work.tests, std::memory_order_relaxed);
        pathsTaken.fetch_or(work.paths, std::memory_order_relaxed);
        return work.culledCount;
    };
    // Alone: one chunk of every block, which the pool runs on the caller without a wake.
    const uint64_t culledCount = SplitRows(blocks, rows, alone ? std::max<uint64_t>(blocks, 1) : 1);
    tests = testTotal.load(std::memory_order_relaxed);
    paths = pathsTaken.load(std::memory_order_relaxed);
    return culledCount;
}

// The one choice of path for an Update: the walk where the grid gives a frame and its
// margin is cheap at the origin's distance, the neighbours where every box offset is finite
// (no NaN slab product, so any witness decides a row), the scan otherwise.
LogicPruned::Path LogicPruned::ChoosePath(const BoxScan& boxes, GridFrame& frame, bool& neighboursFirst) const
{
    neighboursFirst = true;
    if (!grid.Valid())
        return Scan;
    if (grid.Frame(boxes.origin, frame) && (frame.margin <= WideMargin || frame.diagonals <= FarDiagonals))
    {
        neighboursFirst = frame.margin < NeighboursFirstMargin;
        return Walk;
    }
    return FastBoxes(boxes) ? Neighbours : Scan;
}

uint64_t LogicPruned::Update(const Settings&, const Vec3& origin)
{
    UpdateRun run;
    run.boxes = {positionX.data(), positionY.data(), positionZ.data(), count, origin, halfSize, false};
    run.path = ChoosePath(run.boxes, run.frame, run.neighboursFirst);
    return RunRows(run);
}

uint64_t LogicPruned::FillVertices(const Settings& settings, void* destination)
{
    const VoxelColumns<uint8_t> voxels = {positionX.data(), positionY.data(), positionZ.data(), colorR.data(),
                                          colorG.data(),    colorB.data(),    culled.data(),    count};
    return WriteVoxelVertices(settings, voxels, destination);
}

std::string LogicPruned::PathNames(uint8_t taken)
{
    std::string names;
    for (const auto& [path, name] : {std::pair{Walk, "walk"}, {Neighbours, "neighbours"}, {Scan, "scan"}})
        if ((taken & path) != 0)
            names += (names.empty() ? "" : "+") + std::string(name);
    return names;
}

} // namespace Tmpl
