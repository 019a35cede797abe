// The pruned design's general path. Every ray starts at the origin, so a box can only be
// entered by rays whose direction lies in the box's cone as seen from there. Each Update
// buckets the boxes by that cone in a cube map around the origin; a row tests its cells.
// This file owns the buckets: their sizes, the split among threads, placing and filling.
#include "logic/PrunedCubeMap.h"

#include "logic/PrunedCubeMapViews.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>

// Why skipping boxes keeps the literal result, bit for bit.
//
// The rule's outcome for one row depends only on the set of boxes its slab test reports
// as hit (see the literal lanes: the hit box with the smallest entry, the highest index
// among equals, unless NaN entries intervene, and that too depends only on which boxes are
// hit). So a row may skip any box the test would report as missed, and nothing else.
//
// A row is served from the cells when its ray is well-conditioned: every finite inverse
// component has a magnitude between 1/2 and 2^32 (so d * k and 1 / (d * k) are normal
// floats with relative error 2^-24 each), and an infinite one comes from a zero distance
// component; every box offset is finite with magnitude at most 2^64 and the half size is
// at least 0. Then no slab product overflows or is NaN except an infinite component
// times a zero offset, and these facts hold:
// - Finite component a. If the test reports a hit at entry T >= 0, the exact point
//   P = T * r, with r the exact reciprocal of the float inverse direction, satisfies
//   low_a - 3e |P_a| - 2^-149 <= P_a <= high_a + 3e |P_a| + 2^-149, e = 2^-24, because
//   each rounded product lies within a relative e of the exact one (plus an absolute
//   2^-150 for a subnormal). The box grown by 2^-16 max(|low_a|, |high_a|) + 2^-120 on
//   each side therefore contains P.
// - Infinite component a (d_a = 0, so r_a = 0 and P_a = 0). A box with low_a < 0 < high_a
//   leaves the other axes to decide, as above. A box entirely on one side gets both
//   products infinite of one sign, an infinite entry or a negative infinite exit; alone
//   that misses the box, but a NaN product on another infinite axis can overwrite that
//   entry and the box is then hit (h = 20, origin 0, boxes at (0, 0, 100) and (50, 20, 50):
//   row 0 enters box 1 at 30). A box with a zero offset on axis a gets NaN products,
//   whose outcome depends on the selection order: those boxes are kept in a list of
//   their own and every row with an infinite component on a tests them, which covers
//   the boxes of both cases.
// - r differs from the float distance d by a relative 3e per component (one rounding in
//   d * k, one in the reciprocal, k is common to all components), so the cube-map face
//   coordinate d_b / |d_a| of the row and P_b / P_a of the hit point differ by less than
//   8e, and the box's face-coordinate bounds, one rounded division each, by 2e more.
//   Bounds widened by 2^-12 cover all of it many times over.
// - A box goes into every face from which a point of it is seen (s v_a > 0 on face axis
//   a towards sign s), with bounds over all of those points; the hit point of a row of
//   that face has s P_a > 0, since r_a has the sign of d_a.
// - The cell index floor((u + 1) * N / 2) is monotone in u in float arithmetic, so a row
//   whose coordinate lies between a box's widened bounds lies in a cell between the cells
//   of those bounds: the box is in the row's cell. P = 0 (entry 0, the origin in the grown
//   box) is covered by the list of boxes that contain the origin, which every row tests.
// Rows outside these conditions (a NaN inverse, a huge or tiny component) test every box
// with the literal lanes, and so does every row when a box offset is not finite or large,
// or the half size is negative.
//
// Levels: a box goes into the finest level at which it spans at most two cells along
// each face axis, so near boxes with a wide cone take few cells of a coarse level; a row
// tests its cell on every level.

namespace Tmpl
{

namespace
{

// Cells per face edge at the finest level, a power of two: finer cells hold fewer boxes
// per row, but every Update clears and sums the counts of all cells.
uint32_t FinestCellsFor(uint64_t count)
{
    uint32_t cells = 1;
    while (cells < 64 && uint64_t{cells} * cells * 16 <= count)
        cells *= 2;
    return cells;
}

// Cell of a face coordinate in [-1, 1]; monotone in u.
inline uint32_t CellOf(float u, uint32_t cells)
{
    const float scaled = (u + 1.0f) * (static_cast<float>(cells) * 0.5f);
    return std::min(static_cast<uint32_t>(scaled), cells - 1);
}

} // namespace

bool PrunedCubeMap::Initialize(const Settings&, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels)
        return false;
    const size_t n = voxels.size();
    // Positions are read a whole vector at a time.
    for (std::vector<float>* column : {&positionX, &positionY, &positionZ})
        column->resize(n + ColumnPadding);
    if (culled.size() < n)
        culled.resize(n, 0);
    for (size_t k = 0; k < n; ++k)
    {
        positionX[k] = voxels[k].position.x;
        positionY[k] = voxels[k].position.y;
        positionZ[k] = voxels[k].position.z;
    }
    count = n;
    return true;
}

void PrunedCubeMap::Prepare()
{
    preparedCount = count;
    finestCells = FinestCellsFor(count);
    levels = 1;
    while ((finestCells >> levels) != 0)
        ++levels;
    levelBase.assign(levels + 1, 0);
    for (uint32_t level = 0; level < levels; ++level)
    {
        const uint32_t cells = finestCells >> level;
        levelBase[level + 1] = levelBase[level] + 6 * cells * cells;
    }
    const size_t padded = count + ColumnPadding;
    for (std::vector<float>* column : {&lowX, &highX, &lowY, &highY, &lowZ, &highZ})
        column->assign(padded, 0.0f);
    boxCells.resize(count * MaxEntriesPerBox);
    boxCellCount.resize(count);
    boxHome.resize(count);
    // The cells of every level, the origin list and the three zero-offset lists.
    cellCount.resize(levelBase[levels] + 4);
    cellStart.resize(cellCount.size());
    cellEnd.resize(cellCount.size());
    const size_t entries = count * MaxEntriesPerBox + ColumnPadding;
    for (std::vector<float>* column :
         {&entryLowX, &entryHighX, &entryLowY, &entryHighY, &entryLowZ, &entryHighZ})
        column->assign(entries, 0.0f);
    entryIndex.assign(entries, 0);
    entryPairs.resize(count * MaxEntriesPerBox);
    rowPairs.resize(count);
    for (std::vector<float>* column : {&inverseX, &inverseY, &inverseZ})
        column->resize(count + ColumnPadding);
    rowKind.resize(count);
    rowCell.resize(count);
    rowOrder.resize(count);
    rowCount.resize(6 * finestCells * finestCells);
    rowFill.resize(rowCount.size());
    cellPart.resize(cellCount.size());
    rowCellPart.resize(rowCount.size());
    splitParts = 0;
}

// The cells of a box seen on one face only, from its packed first cell and spans; cells
// must have room for four.
uint32_t PrunedCubeMap::HomeCells(int32_t home, uint32_t* cells) const
{
    // Written without branches: the second cell along w lands after one or two cells.
    const uint32_t code = static_cast<uint32_t>(home);
    const uint32_t first = code & HomeCellMask;
    const uint32_t edge = finestCells >> ((code >> HomeLevelShift) & 15);
    const uint32_t wideU = (code >> HomeWideUShift) & 1;
    const uint32_t wideW = (code >> HomeWideWShift) & 1;
    cells[0] = first;
    cells[1] = first + 1;
    cells[wideU + 1] = first + edge;
    cells[wideU + 2] = first + edge + 1;
    return (1 + wideU) * (1 + wideW);
}

namespace
{

// A box's offsets grown on each side by GrowthFactor of the larger magnitude and GrowthFloor.
struct GrownOffsets
{
    float low[3];
    float high[3];
};

GrownOffsets Grown(const float* low, const float* high)
{
    GrownOffsets box;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float growth =
            std::max(std::fabs(low[axis]), std::fabs(high[axis])) * GrowthFactor + GrowthFloor;
        box.low[axis] = low[axis] - growth;
        box.high[axis] = high[axis] + growth;
    }
    return box;
}

bool ContainsOrigin(const GrownOffsets& box)
{
    bool contains = true;
    for (int axis = 0; axis < 3; ++axis)
        contains = contains && box.low[axis] <= 0.0f && box.high[axis] >= 0.0f;
    return contains;
}

// The box's bounds in the coordinates of face (axis a towards sign s: u = v_b / (s v_a),
// w = v_c / (s v_a)), widened; false when it is not seen there.
bool FaceBoundsOf(const GrownOffsets& box, int face, float* bounds)
{
    const int a = face / 2;
    const bool negative = face % 2 != 0;
    const float nearA = negative ? -box.high[a] : box.low[a];
    const float farA = negative ? -box.low[a] : box.high[a];
    if (!(farA > 0.0f))
        return false;
    for (int side = 0; side < 2; ++side)
    {
        const int b = (a + 1 + side) % 3;
        const float lo = box.low[b];
        const float hi = box.high[b];
        // Over A in (0, farA] with A >= nearA: the corners, or unbounded when the
        // box reaches the zero plane of the face axis.
        const float minimum = lo >= 0.0f ? lo / farA : nearA > 0.0f ? lo / nearA : -INFINITY;
        const float maximum = hi <= 0.0f ? hi / farA : nearA > 0.0f ? hi / nearA : INFINITY;
        bounds[2 * side] = minimum - FaceMargin;
        bounds[2 * side + 1] = maximum + FaceMargin;
    }
    return !(bounds[0] > 1.0f || bounds[1] < -1.0f || bounds[2] > 1.0f || bounds[3] < -1.0f);
}

} // namespace

// The cells box j goes into, from its offsets and its home-face cells (HomeUnknown when
// not worked out); returns how many.
uint32_t PrunedCubeMap::PlaceBox(uint64_t j, int32_t home, uint32_t* cells) const
{
    const float low[3] = {lowX[j], lowY[j], lowZ[j]};
    const float high[3] = {highX[j], highY[j], highZ[j]};
    const uint32_t lists = levelBase[levels];
    uint32_t placed = 0;
    for (int axis = 0; axis < 3; ++axis)
        if (low[axis] == 0.0f || high[axis] == 0.0f)
            cells[placed++] = lists + 1 + static_cast<uint32_t>(axis);
    if (home >= 0)
        return placed + HomeCells(home, cells + placed);
    const GrownOffsets box = Grown(low, high);
    if (ContainsOrigin(box))
    {
        cells[placed++] = lists;
        return placed;
    }
    float bounds[6][4];
    bool seen[6] = {};
    for (int face = 0; face < 6; ++face)
        seen[face] = FaceBoundsOf(box, face, bounds[face]);
    return placed + CellsOnFaces(bounds, seen, cells + placed);
}

// The cell rectangle of each face the box is seen on at the finest level; then the finest
// level at which the box spans at most two cells along each face axis, and its cells there.
uint32_t PrunedCubeMap::CellsOnFaces(const float (*bounds)[4], const bool* seen, uint32_t* cells) const
{
    uint8_t range[6][4];
    uint32_t level = 0;
    for (int face = 0; face < 6; ++face)
    {
        if (!seen[face])
            continue;
        for (int k = 0; k < 4; ++k)
            range[face][k] =
                static_cast<uint8_t>(CellOf(std::clamp(bounds[face][k], -1.0f, 1.0f), finestCells));
        while ((range[face][1] >> level) - (range[face][0] >> level) > 1 ||
               (range[face][3] >> level) - (range[face][2] >> level) > 1)
            ++level;
    }
    const uint32_t cellsPerEdge = finestCells >> level;
    uint32_t placed = 0;
    for (uint32_t face = 0; face < 6; ++face)
    {
        if (!seen[face])
            continue;
        for (uint32_t w = range[face][2] >> level; w <= uint32_t{range[face][3]} >> level; ++w)
            for (uint32_t u = range[face][0] >> level; u <= uint32_t{range[face][1]} >> level; ++u)
                cells[placed++] = levelBase[level] + (face * cellsPerEdge + w) * cellsPerEdge + u;
    }
    return placed;
}

// Offsets, inverse directions and cells of voxels begin to end - 1; returns how many
// boxes the cells cannot serve.
uint64_t PrunedCubeMap::PlaceVoxels(const Vec3& origin, float halfSize, uint64_t begin, uint64_t end)
{
    const PlaceView view = {
        positionX.data(), positionY.data(), positionZ.data(), lowX.data(),    highX.data(),
        lowY.data(),      highY.data(),     lowZ.data(),      highZ.data(),   inverseX.data(),
        inverseY.data(),  inverseZ.data(),  rowKind.data(),   rowCell.data(), boxHome.data(),
        origin,           halfSize,         finestCells,      levels};
    PlaceCubeMapVoxels(view, begin, end);
    uint64_t unservable = 0;
    for (uint64_t j = begin; j < end; ++j)
    {
        if (boxHome[j] == HomeUnservable)
        {
            boxCellCount[j] = 0;
            ++unservable;
            continue;
        }
        // A box seen on one face only, with no zero offset, keeps its cells packed in boxHome.
        const bool zeroOffset = lowX[j] == 0.0f || highX[j] == 0.0f || lowY[j] == 0.0f || highY[j] == 0.0f ||
                                lowZ[j] == 0.0f || highZ[j] == 0.0f;
        if (boxHome[j] >= 0 && !zeroOffset)
        {
            boxCellCount[j] = 0;
            continue;
        }
        boxCellCount[j] = static_cast<uint8_t>(PlaceBox(j, boxHome[j], &boxCells[j * MaxEntriesPerBox]));
        boxHome[j] = HomeUnknown;
    }
    return unservable;
}

namespace
{

// Parts split the cells (and the row cells) into ranges of consecutive cells with about
// the same weight in every part: part p's cells begin at first[p], and partOf names the
// part of every cell.
template <class Weight>
void SplitByWeight(size_t cells, uint32_t parts, Weight weight, uint32_t* first, std::vector<uint8_t>& partOf)
{
    uint64_t total = 0;
    for (size_t cell = 0; cell < cells; ++cell)
        total += weight(cell);
    first[0] = 0;
    uint32_t p = 1;
    uint64_t before = 0;
    for (size_t cell = 0; cell < cells && p < parts; ++cell)
    {
        before += weight(cell);
        for (; p < parts && before * parts >= total * p; ++p)
            first[p] = static_cast<uint32_t>(cell + 1);
    }
    for (; p <= parts; ++p)
        first[p] = static_cast<uint32_t>(cells);
    for (p = 0; p < parts; ++p)
        std::fill(partOf.begin() + first[p], partOf.begin() + first[p + 1], static_cast<uint8_t>(p));
}

// Without counts yet, every cell weighs the same.
void SplitEvenly(size_t cells, uint32_t parts, uint32_t* first, std::vector<uint8_t>& partOf)
{
    SplitByWeight(
        cells, parts, [](size_t) { return uint64_t{1}; }, first, partOf);
}

// By the counted items. Writing a cell's entries is what costs, and from a distant origin
// nearly every box falls into a few cells, so an even split of the cells leaves one part
// with most of the work.
void SplitByCounts(const std::vector<uint32_t>& counts, uint32_t parts, uint32_t* first,
                   std::vector<uint8_t>& partOf)
{
    SplitByWeight(
        counts.size(), parts, [&counts](size_t cell) { return uint64_t{counts[cell]}; }, first, partOf);
}

} // namespace

// The cells of box j: its list, or unpacked from its home face into homeCells.
const uint32_t* PrunedCubeMap::CellsOf(uint64_t j, uint32_t* homeCells, uint32_t& placed) const
{
    if (boxHome[j] < 0)
    {
        placed = boxCellCount[j];
        return &boxCells[j * MaxEntriesPerBox];
    }
    placed = HomeCells(boxHome[j], homeCells);
    return homeCells;
}

// Chunk c of the voxels: places them, then hands each part the (cell, box) pairs and the
// (row cell, row) pairs that fall in its cells, in index order. Returns how many boxes the
// cells cannot serve.
uint64_t PrunedCubeMap::PlaceChunk(const Vec3& origin, float halfSize, uint32_t chunk)
{
    const uint64_t begin = count * chunk / parts;
    const uint64_t end = count * (chunk + 1) / parts;
    const uint64_t unservable = PlaceVoxels(origin, halfSize, begin, end);
    // A lone part reads the boxes themselves.
    if (unservable > 0 || parts == 1)
        return unservable;
    uint32_t entries[MaxParts + 1] = {};
    uint32_t rows[MaxParts + 1] = {};
    uint32_t homeCells[4];
    for (uint64_t j = begin; j < end; ++j)
    {
        uint32_t placed = 0;
        const uint32_t* boxCellList = CellsOf(j, homeCells, placed);
        for (uint32_t k = 0; k < placed; ++k)
            ++entries[cellPart[boxCellList[k]]];
        ++rows[rowCellPart[rowCell[j]]];
    }
    uint32_t entry = static_cast<uint32_t>(begin * MaxEntriesPerBox);
    uint32_t row = static_cast<uint32_t>(begin);
    for (uint32_t p = 0; p <= parts; ++p)
    {
        entryPairStart[chunk][p] = entry;
        rowPairStart[chunk][p] = row;
        if (p < parts)
        {
            const uint32_t e = entries[p];
            const uint32_t r = rows[p];
            entries[p] = entry;
            rows[p] = row;
            entry += e;
            row += r;
        }
    }
    for (uint64_t j = begin; j < end; ++j)
    {
        uint32_t placed = 0;
        const uint32_t* boxCellList = CellsOf(j, homeCells, placed);
        for (uint32_t k = 0; k < placed; ++k)
            entryPairs[entries[cellPart[boxCellList[k]]]++] = {boxCellList[k], static_cast<uint32_t>(j)};
        rowPairs[rows[rowCellPart[rowCell[j]]]++] = {rowCell[j], static_cast<uint32_t>(j)};
    }
    return 0;
}

// Every (cell, box) pair and (row cell, row) pair of part, in index order (chunks hold
// consecutive voxels, taken in turn): the scan relies on it for equal entries.
template <class Entry, class Row>
void PrunedCubeMap::ForEachPairOf(uint32_t part, Entry&& entry, Row&& row) const
{
    if (parts == 1)
    {
        uint32_t homeCells[4];
        for (uint32_t j = 0; j < count; ++j)
        {
            uint32_t placed = 0;
            const uint32_t* cells = CellsOf(j, homeCells, placed);
            for (uint32_t k = 0; k < placed; ++k)
                entry(cells[k], j);
            row(rowCell[j], j);
        }
        return;
    }
    for (uint32_t c = 0; c < parts; ++c)
    {
        for (uint32_t k = entryPairStart[c][part]; k < entryPairStart[c][part + 1]; ++k)
            entry(entryPairs[k].cell, entryPairs[k].box);
        for (uint32_t k = rowPairStart[c][part]; k < rowPairStart[c][part + 1]; ++k)
            row(rowPairs[k].cell, rowPairs[k].box);
    }
}

// The entries of part's cells and the rows of its row cells.
void PrunedCubeMap::CountPart(uint32_t part)
{
    std::fill(cellCount.begin() + cellPartFirst[part], cellCount.begin() + cellPartFirst[part + 1], 0u);
    std::fill(rowCount.begin() + rowPartFirst[part], rowCount.begin() + rowPartFirst[part + 1], 0u);
    ForEachPairOf(
        part, [this](uint32_t cell, uint32_t) { ++cellCount[cell]; },
        [this](uint32_t cell, uint32_t) { ++rowCount[cell]; });
}

// Room for part's entries and rows after what the parts before took: where each of its
// cells starts.
void PrunedCubeMap::TakeRoom(uint32_t part)
{
    const size_t first = cellPartFirst[part];
    const size_t last = cellPartFirst[part + 1];
    const size_t firstRow = rowPartFirst[part];
    const size_t lastRow = rowPartFirst[part + 1];
    uint32_t entries = 0;
    for (size_t cell = first; cell < last; ++cell)
        entries += cellCount[cell];
    uint32_t rows = 0;
    for (size_t cell = firstRow; cell < lastRow; ++cell)
        rows += rowCount[cell];
    uint32_t entry = std::atomic_ref<uint32_t>(entryTop).fetch_add(entries, std::memory_order_relaxed);
    uint32_t row = std::atomic_ref<uint32_t>(rowTop).fetch_add(rows, std::memory_order_relaxed);
    for (size_t cell = first; cell < last; ++cell)
    {
        cellStart[cell] = entry;
        cellEnd[cell] = entry;
        entry += cellCount[cell];
    }
    for (size_t cell = firstRow; cell < lastRow; ++cell)
    {
        rowFill[cell] = row;
        row += rowCount[cell];
    }
}

// Part's boxes into its cells, and its rows grouped by cell.
void PrunedCubeMap::WritePart(uint32_t part)
{
    ForEachPairOf(
        part,
        [this](uint32_t cell, uint32_t j)
        {
            const uint32_t e = cellEnd[cell]++;
            entryLowX[e] = lowX[j];
            entryHighX[e] = highX[j];
            entryLowY[e] = lowY[j];
            entryHighY[e] = highY[j];
            entryLowZ[e] = lowZ[j];
            entryHighZ[e] = highZ[j];
            entryIndex[e] = static_cast<int32_t>(j);
        },
        [this](uint32_t cell, uint32_t j) { rowOrder[rowFill[cell]++] = j; });
}

// Part p of the cells, from the pairs every chunk left for it.
void PrunedCubeMap::FillPart(uint32_t part)
{
    CountPart(part);
    TakeRoom(part);
    WritePart(part);
}

PrunedScan PrunedCubeMap::ScanView(bool allFull)
{
    const OffsetColumns boxes = {lowX.data(), highX.data(), lowY.data(), highY.data(),
                                 lowZ.data(), highZ.data(), nullptr,     0};
    const OffsetColumns entries = {entryLowX.data(), entryHighX.data(), entryLowY.data(),  entryHighY.data(),
                                   entryLowZ.data(), entryHighZ.data(), entryIndex.data(), 0};
    return {boxes,           entries,        cellStart.data(),  cellEnd.data(),  levelBase.data(),
            levels,          finestCells,    levelBase[levels], inverseX.data(), inverseY.data(),
            inverseZ.data(), rowKind.data(), rowCell.data(),    rowOrder.data(), culled.data(),
            count,           allFull};
}

// Every part's cells, a part per task.
void PrunedCubeMap::FillCells(const Settings& settings)
{
    entryTop = 0;
    rowTop = 0;
    auto fillParts = [this](uint64_t begin, uint64_t end)
    {
        for (uint64_t p = begin; p < end; ++p)
            FillPart(static_cast<uint32_t>(p));
        return uint64_t{0};
    };
    workers.Run(settings.threadCount, parts, fillParts);
}

uint64_t PrunedCubeMap::Run(const Settings& settings, const Vec3& origin)
{
    const float h = settings.voxelHalfSize;
    parts = std::min<uint32_t>(WorkerPool::ResolveThreadCount(settings.threadCount), MaxParts);
    auto place = [this, &origin, h](uint64_t begin, uint64_t end)
    {
        uint64_t unservable = 0;
        for (uint64_t c = begin; c < end; ++c)
            unservable += PlaceChunk(origin, h, static_cast<uint32_t>(c));
        return unservable;
    };
    if (splitParts != parts)
    {
        SplitEvenly(cellCount.size(), parts, cellPartFirst, cellPart);
        SplitEvenly(rowCount.size(), parts, rowPartFirst, rowCellPart);
        splitParts = parts;
    }
    const bool allFull = workers.Run(settings.threadCount, parts, place) > 0;
    if (!allFull)
        FillCells(settings);
    // The next Update splits the cells by this one's counts (a light that moves a little
    // moves few boxes between cells). The scan reads neither the counts' split nor the
    // parts, so one thread works it out while the others scan.
    std::atomic<bool> splitOwed{!allFull && parts > 1};
    const PrunedScan scan = ScanView(allFull);
    std::atomic<uint64_t> testTotal{0};
    auto rows = [this, &scan, &testTotal, &splitOwed](uint64_t begin, uint64_t end)
    {
        if (splitOwed.load(std::memory_order_relaxed) && splitOwed.exchange(false, std::memory_order_relaxed))
        {
            SplitByCounts(cellCount, parts, cellPartFirst, cellPart);
            SplitByCounts(rowCount, parts, rowPartFirst, rowCellPart);
        }
        uint64_t chunkTests = 0;
        const uint64_t culledCount = ScanCubeMapRows(scan, begin, end, &chunkTests);
        testTotal.fetch_add(chunkTests, std::memory_order_relaxed);
        return culledCount;
    };
    const uint64_t culledCount = workers.Run(settings.threadCount, count, rows);
    tests = testTotal.load(std::memory_order_relaxed);
    return culledCount;
}

uint64_t PrunedCubeMap::Update(const Settings& settings, const Vec3& origin)
{
    if (count != preparedCount)
        Prepare();
    return Run(settings, origin);
}

} // namespace Tmpl
