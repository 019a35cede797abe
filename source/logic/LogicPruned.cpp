// Pruned occlusion logic. Every ray starts at the origin, so a box can only be entered by
// rays whose direction lies in the box's cone as seen from there. Each Update buckets the
// boxes by that cone in a cube map around the origin; a row tests the boxes of its cells.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/LogicPruned.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/LogicPruned.h"
#include "logic/SlabLanes-inl.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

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
//   products infinite of one sign and is missed. A box with a zero offset on axis a gets
//   NaN products, whose outcome depends on the selection order: those boxes are kept in
//   a list of their own and every such row tests them.
// - r differs from the float distance d by a relative 3e per component (one rounding in
//   d * k, one in the reciprocal, k is common to all components), so the cube-map face
//   coordinate d_b / |d_a| of the row and P_b / P_a of the hit point differ by less than
//   8e, and the box's face-coordinate bounds, one rounded division each, by 2e more.
//   Bounds widened by 2^-12 cover all of it many times over.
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

#ifndef VOXELBENCH_LOGIC_PRUNED_SCAN
#define VOXELBENCH_LOGIC_PRUNED_SCAN
namespace Tmpl
{
// Rows: served from the cells with a finite inverse, from the cells and the zero-offset
// lists with one or two infinite components, or by the full scan. Bits 2-4: the signs.
enum RowKind : uint8_t
{
    RowFinite = 0,
    RowPlane = 1,
    RowFull = 2,
};
constexpr uint8_t RowKindMask = 3;
constexpr int RowSignShift = 2;
// Columns are padded by the widest vector so that a masked last load stays inside.
constexpr size_t ColumnPadding = 16;
// Levels at most (finest 64 cells per face edge down to 1).
constexpr uint32_t MaxLevels = 7;
// Lists per row: one cell per level, the boxes containing the origin, two zero-offset lists.
constexpr size_t MaxLists = MaxLevels + 3;
// Cells of one box at most: four per face on five faces, or one list each.
constexpr size_t MaxEntriesPerBox = 28;

// What the row scan reads: the boxes' offsets, the cells, and the rows in cell order.
struct PrunedScan
{
    const float* lowX;
    const float* highX;
    const float* lowY;
    const float* highY;
    const float* lowZ;
    const float* highZ;
    const float* entryLowX;
    const float* entryHighX;
    const float* entryLowY;
    const float* entryHighY;
    const float* entryLowZ;
    const float* entryHighZ;
    const int32_t* entryIndex;
    const uint32_t* cellStart;
    const uint32_t* levelBase;
    uint32_t levels;
    uint32_t finestCells;
    uint32_t originList; // boxes that contain the origin; the zero-offset lists follow
    const float* inverseX;
    const float* inverseY;
    const float* inverseZ;
    const uint8_t* rowKind;
    const uint32_t* rowCell;
    const uint32_t* rowOrder;
    uint8_t* culled;
    uint64_t count;
};
} // namespace Tmpl
#endif

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The entry ranges one row tests.
struct RowLists
{
    uint32_t begin[MaxLists];
    uint32_t end[MaxLists];
    size_t count;
    uint64_t boxes;
};

HWY_INLINE void AddList(const PrunedScan& scan, uint32_t list, RowLists& lists)
{
    const uint32_t begin = scan.cellStart[list];
    const uint32_t end = scan.cellStart[list + 1];
    if (begin == end)
        return;
    lists.begin[lists.count] = begin;
    lists.end[lists.count] = end;
    ++lists.count;
    lists.boxes += end - begin;
}

// The row's cell on every level (a coarser cell halves both coordinates), then the boxes
// that contain the origin.
HWY_INLINE void CellLists(const PrunedScan& scan, uint32_t cell, RowLists& lists)
{
    lists.count = 0;
    lists.boxes = 0;
    const uint32_t n = scan.finestCells;
    const uint32_t face = cell / (n * n);
    const uint32_t w = cell / n % n;
    const uint32_t u = cell % n;
    for (uint32_t level = 0; level < scan.levels; ++level)
    {
        const uint32_t cells = n >> level;
        AddList(scan, scan.levelBase[level] + (face * cells + (w >> level)) * cells + (u >> level), lists);
    }
    AddList(scan, scan.originList, lists);
}

// Fast lanes whose candidates come in any index order: among equal entries the higher
// index wins explicitly, so the lanes can run through every list before one merge.
template <bool Masked, class DF, class VI>
HWY_INLINE void TestAnyOrder(DF df, const BoxLanes<DF>& box, VI index, hn::Mask<DF> valid, RowLanes<DF>& row)
{
    hn::Vec<DF> tmin, exit;
    EntryExit(df, box, row, tmin, exit);
    const auto tie = hn::And(hn::Eq(tmin, row.best), hn::RebindMask(df, hn::Gt(index, row.bestIndex)));
    auto take = hn::And(hn::Le(tmin, exit), hn::Or(hn::Lt(tmin, row.best), tie));
    if constexpr (Masked)
        take = hn::And(take, valid);
    row.best = hn::IfThenElse(take, tmin, row.best);
    row.bestIndex = hn::IfThenElse(hn::RebindMask(hn::RebindToSigned<DF>(), take), index, row.bestIndex);
}

template <class DF> HWY_INLINE RowLanes<DF> StartRow(DF df, const Vec3& inverse)
{
    const hn::RebindToSigned<DF> di;
    return {hn::Set(df, inverse.x), hn::Set(df, inverse.y), hn::Set(df, inverse.z), hn::Set(df, FLT_MAX),
            hn::Set(di, -1)};
}

// The nearest box of a row's lanes: the smallest entry, the highest index among equals; -1 for none.
template <class DF> HWY_INLINE int64_t NearestOf(DF df, const RowLanes<DF>& row)
{
    const hn::RebindToSigned<DF> di;
    HWY_ALIGN float best[HWY_LANES(float)];
    HWY_ALIGN int32_t bestIndex[HWY_LANES(float)];
    hn::Store(row.best, df, best);
    hn::Store(row.bestIndex, di, bestIndex);
    float distance = FLT_MAX;
    int64_t nearest = -1;
    for (size_t lane = 0; lane < hn::Lanes(df); ++lane)
        if (bestIndex[lane] >= 0 &&
            (nearest < 0 || best[lane] < distance || (best[lane] == distance && bestIndex[lane] > nearest)))
        {
            distance = best[lane];
            nearest = bestIndex[lane];
        }
    return nearest;
}

// Up to four rows of one cell and one sign pattern through the cell's lists; the rows
// share every load and stay in registers.
template <size_t Rows, bool NegativeX, bool NegativeY, bool NegativeZ>
HWY_NOINLINE void ScanBlock(const PrunedScan& scan, const RowLists& lists, const Vec3* inverse, int64_t* nearest)
{
    static_assert(Rows >= 1 && Rows <= 4);
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanes = hn::Lanes(df);
    RowLanes<DF> row0 = StartRow(df, inverse[0]);
    RowLanes<DF> row1 = StartRow(df, inverse[Rows > 1 ? 1 : 0]);
    RowLanes<DF> row2 = StartRow(df, inverse[Rows > 2 ? 2 : 0]);
    RowLanes<DF> row3 = StartRow(df, inverse[Rows > 3 ? 3 : 0]);
    const auto test = [&](auto masked, size_t k, hn::Mask<DF> valid)
    {
        constexpr bool Masked = decltype(masked)::value;
        BoxLanes<DF> box;
        LoadAxis<NegativeX>(df, scan.entryLowX + k, scan.entryHighX + k, box.nearX, box.farX);
        LoadAxis<NegativeY>(df, scan.entryLowY + k, scan.entryHighY + k, box.nearY, box.farY);
        LoadAxis<NegativeZ>(df, scan.entryLowZ + k, scan.entryHighZ + k, box.nearZ, box.farZ);
        const auto index = hn::LoadU(di, scan.entryIndex + k);
        TestAnyOrder<Masked>(df, box, index, valid, row0);
        if constexpr (Rows > 1)
            TestAnyOrder<Masked>(df, box, index, valid, row1);
        if constexpr (Rows > 2)
            TestAnyOrder<Masked>(df, box, index, valid, row2);
        if constexpr (Rows > 3)
            TestAnyOrder<Masked>(df, box, index, valid, row3);
    };
    for (size_t list = 0; list < lists.count; ++list)
    {
        size_t k = lists.begin[list];
        const size_t end = lists.end[list];
        for (; k + lanes <= end; k += lanes)
            test(std::false_type(), k, hn::FirstN(df, lanes));
        if (k < end)
            test(std::true_type(), k, hn::FirstN(df, end - k));
    }
    nearest[0] = NearestOf(df, row0);
    if constexpr (Rows > 1)
        nearest[1] = NearestOf(df, row1);
    if constexpr (Rows > 2)
        nearest[2] = NearestOf(df, row2);
    if constexpr (Rows > 3)
        nearest[3] = NearestOf(df, row3);
}

template <size_t Rows>
void ScanBlockBySign(const PrunedScan& scan, const RowLists& lists, int sign, const Vec3* inverse,
                     int64_t* nearest)
{
    switch (sign)
    {
    case 0:
        return ScanBlock<Rows, false, false, false>(scan, lists, inverse, nearest);
    case 1:
        return ScanBlock<Rows, true, false, false>(scan, lists, inverse, nearest);
    case 2:
        return ScanBlock<Rows, false, true, false>(scan, lists, inverse, nearest);
    case 3:
        return ScanBlock<Rows, true, true, false>(scan, lists, inverse, nearest);
    case 4:
        return ScanBlock<Rows, false, false, true>(scan, lists, inverse, nearest);
    case 5:
        return ScanBlock<Rows, true, false, true>(scan, lists, inverse, nearest);
    case 6:
        return ScanBlock<Rows, false, true, true>(scan, lists, inverse, nearest);
    default:
        return ScanBlock<Rows, true, true, true>(scan, lists, inverse, nearest);
    }
}

void ScanRows(const PrunedScan& scan, const RowLists& lists, int sign, size_t rows, const Vec3* inverse,
              int64_t* nearest)
{
    switch (rows)
    {
    case 1:
        return ScanBlockBySign<1>(scan, lists, sign, inverse, nearest);
    case 2:
        return ScanBlockBySign<2>(scan, lists, sign, inverse, nearest);
    case 3:
        return ScanBlockBySign<3>(scan, lists, sign, inverse, nearest);
    default:
        return ScanBlockBySign<4>(scan, lists, sign, inverse, nearest);
    }
}

// The literal rule over some lists of boxes: both passes of the literal lanes, merged
// across lists. Returns the nearest index, -1 for the row's own.
int64_t NearestLiteral(const OffsetColumns* columns, const size_t* sizes, size_t listCount, const Vec3& inverse,
                       uint64_t& tests)
{
    GeneralLanes lanes;
    GeneralPick pick = {FLT_MAX, -1, -1};
    for (size_t list = 0; list < listCount; ++list)
    {
        ResetGeneral(FLT_MAX, lanes);
        ScanGeneral(columns[list], sizes[list], inverse, -1, lanes);
        MergeGeneral(lanes, pick);
        tests += sizes[list];
    }
    if (pick.nanIndex < 0)
        return pick.bestIndex;
    GeneralPick after = {INFINITY, -1, -1};
    for (size_t list = 0; list < listCount; ++list)
    {
        ResetGeneral(INFINITY, lanes);
        ScanGeneral(columns[list], sizes[list], inverse, static_cast<int32_t>(pick.nanIndex), lanes);
        MergeGeneral(lanes, after);
        tests += sizes[list];
    }
    return after.bestIndex >= 0 ? after.bestIndex : pick.nanIndex;
}

OffsetColumns EntryColumns(const PrunedScan& scan, uint32_t begin)
{
    return {scan.entryLowX + begin, scan.entryHighX + begin, scan.entryLowY + begin, scan.entryHighY + begin,
            scan.entryLowZ + begin, scan.entryHighZ + begin, scan.entryIndex + begin, 0};
}

// A row with one or two infinite inverse components: its cells, the boxes containing
// the origin, and the boxes with a zero offset on each infinite axis.
int64_t NearestInPlane(const PrunedScan& scan, uint32_t row, const Vec3& inverse, uint64_t& tests)
{
    RowLists lists;
    CellLists(scan, scan.rowCell[row], lists);
    const float components[3] = {inverse.x, inverse.y, inverse.z};
    for (uint32_t axis = 0; axis < 3; ++axis)
        if (std::isinf(components[axis]))
            AddList(scan, scan.originList + 1 + axis, lists);
    OffsetColumns columns[MaxLists];
    size_t sizes[MaxLists];
    for (size_t list = 0; list < lists.count; ++list)
    {
        columns[list] = EntryColumns(scan, lists.begin[list]);
        sizes[list] = lists.end[list] - lists.begin[list];
    }
    return NearestLiteral(columns, sizes, lists.count, inverse, tests);
}

int64_t NearestOfAll(const PrunedScan& scan, const Vec3& inverse, uint64_t& tests)
{
    const OffsetColumns columns = {scan.lowX, scan.highX, scan.lowY, scan.highY, scan.lowZ, scan.highZ, nullptr, 0};
    const size_t size = scan.count;
    return NearestLiteral(&columns, &size, 1, inverse, tests);
}

// Rows rowOrder[begin] to rowOrder[end - 1]: sets their culled flags, returns how many
// are culled and adds the slab tests run to tests.
uint64_t ScanChunk(const PrunedScan& scan, uint64_t begin, uint64_t end, uint64_t* tests)
{
    uint64_t culledCount = 0;
    uint64_t testCount = 0;
    const auto finish = [&](uint32_t row, int64_t nearest)
    {
        const bool hidden = nearest >= 0 && static_cast<uint64_t>(nearest) != row;
        scan.culled[row] = hidden ? 1 : 0;
        culledCount += hidden ? 1 : 0;
    };
    const auto inverseOf = [&](uint32_t row) -> Vec3
    { return {scan.inverseX[row], scan.inverseY[row], scan.inverseZ[row]}; };
    for (uint64_t position = begin; position < end;)
    {
        const uint32_t first = scan.rowOrder[position++];
        const uint8_t kind = scan.rowKind[first];
        if ((kind & RowKindMask) == RowFull)
        {
            finish(first, NearestOfAll(scan, inverseOf(first), testCount));
            continue;
        }
        if ((kind & RowKindMask) == RowPlane)
        {
            finish(first, NearestInPlane(scan, first, inverseOf(first), testCount));
            continue;
        }
        uint32_t rows[4] = {first};
        Vec3 inverse[4] = {inverseOf(first)};
        size_t rowCount = 1;
        for (; rowCount < 4 && position < end; ++rowCount, ++position)
        {
            const uint32_t next = scan.rowOrder[position];
            if (scan.rowKind[next] != kind || scan.rowCell[next] != scan.rowCell[first])
                break;
            rows[rowCount] = next;
            inverse[rowCount] = inverseOf(next);
        }
        RowLists lists;
        CellLists(scan, scan.rowCell[first], lists);
        int64_t nearest[4];
        ScanRows(scan, lists, kind >> RowSignShift, rowCount, inverse, nearest);
        testCount += lists.boxes * rowCount;
        for (size_t r = 0; r < rowCount; ++r)
            finish(rows[r], nearest[r]);
    }
    *tests = testCount;
    return culledCount;
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(ScanChunk);

namespace
{

// Rows and boxes the cube map can serve (see the note at the top).
constexpr float OffsetLimit = 18446744073709551616.0f; // 2^64
constexpr float InverseLow = 0.5f;
constexpr float InverseHigh = 4294967296.0f;          // 2^32
constexpr float GrowthFactor = 1.0f / 65536.0f;        // 2^-16
constexpr float GrowthFloor = 7.52316385e-37f;         // 2^-120
constexpr float FaceMargin = 1.0f / 4096.0f;           // 2^-12

// Cells per face edge at the finest level: about a third of the square root of the
// box count, a power of two, so that a cell holds a few dozen boxes.
uint32_t FinestCellsFor(uint64_t count)
{
    uint32_t cells = 1;
    while (cells < 64 && uint64_t{cells} * 2 * cells * 2 * 9 <= count)
        cells *= 2;
    return cells;
}

// Cell of a face coordinate in [-1, 1]; monotone in u.
inline uint32_t CellOf(float u, uint32_t cells)
{
    const float scaled = (u + 1.0f) * (static_cast<float>(cells) * 0.5f);
    return std::min(static_cast<uint32_t>(scaled), cells - 1);
}

inline bool Servable(float inverse, float distance)
{
    const float size = std::fabs(inverse);
    return (size >= InverseLow && size <= InverseHigh) || (distance == 0.0f && std::isinf(inverse));
}

} // namespace

bool LogicPruned::Initialize(const Settings&, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels)
        return false;
    const size_t n = voxels.size();
    for (std::vector<float>* column : {&positionX, &positionY, &positionZ, &colorR, &colorG, &colorB})
        column->resize(n);
    if (culled.size() < n)
        culled.resize(n, 0);
    for (size_t k = 0; k < n; ++k)
    {
        positionX[k] = voxels[k].position.x;
        positionY[k] = voxels[k].position.y;
        positionZ[k] = voxels[k].position.z;
        colorR[k] = voxels[k].color.x;
        colorG[k] = voxels[k].color.y;
        colorB[k] = voxels[k].color.z;
    }
    count = n;
    return true;
}

void LogicPruned::Prepare()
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
    boxLevel.resize(count);
    boxFaces.resize(count);
    boxCells.resize(count * 24);
    boxLists.resize(count);
    // The cells of every level, the origin list and the three zero-offset lists.
    cellStart.resize(levelBase[levels] + 5);
    cellFill.resize(levelBase[levels] + 4);
    const size_t entries = count * MaxEntriesPerBox + ColumnPadding;
    for (std::vector<float>* column :
         {&entryLowX, &entryHighX, &entryLowY, &entryHighY, &entryLowZ, &entryHighZ})
        column->assign(entries, 0.0f);
    entryIndex.assign(entries, 0);
    for (std::vector<float>* column : {&inverseX, &inverseY, &inverseZ})
        column->resize(count);
    rowKind.resize(count);
    rowCell.resize(count);
    rowOrder.resize(count);
    cellRows.resize(6 * finestCells * finestCells + 1);
}

// Offsets of every box as the slab test computes them, and, when the cube map can serve
// the rows, the cells of each box. Returns whether it can.
bool LogicPruned::PlaceBoxes(const Vec3& o, float h)
{
    bool servable = h >= 0.0f;
    for (uint64_t j = 0; j < count; ++j)
    {
        lowX[j] = (positionX[j] - h) - o.x;
        highX[j] = (h + positionX[j]) - o.x;
        lowY[j] = (positionY[j] - h) - o.y;
        highY[j] = (h + positionY[j]) - o.y;
        lowZ[j] = (positionZ[j] - h) - o.z;
        highZ[j] = (h + positionZ[j]) - o.z;
        for (float offset : {lowX[j], highX[j], lowY[j], highY[j], lowZ[j], highZ[j]})
            servable = servable && std::fabs(offset) <= OffsetLimit;
    }
    if (!servable)
        return false;

    const uint32_t n = finestCells;
    for (uint64_t j = 0; j < count; ++j)
    {
        const float low[3] = {lowX[j], lowY[j], lowZ[j]};
        const float high[3] = {highX[j], highY[j], highZ[j]};
        float grownLow[3];
        float grownHigh[3];
        uint8_t lists = 0;
        bool containsOrigin = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float growth = std::max(std::fabs(low[axis]), std::fabs(high[axis])) * GrowthFactor + GrowthFloor;
            grownLow[axis] = low[axis] - growth;
            grownHigh[axis] = high[axis] + growth;
            containsOrigin = containsOrigin && grownLow[axis] <= 0.0f && grownHigh[axis] >= 0.0f;
            if (low[axis] == 0.0f || high[axis] == 0.0f)
                lists |= static_cast<uint8_t>(2 << axis);
        }
        uint8_t faces = 0;
        uint8_t level = 0;
        if (containsOrigin)
            lists |= 1;
        else
            for (int face = 0; face < 6; ++face)
            {
                // Face axis a towards sign s; coordinates u = v_b / (s v_a), w = v_c / (s v_a).
                const int a = face / 2;
                const bool negative = face % 2 != 0;
                const float nearA = negative ? -grownHigh[a] : grownLow[a];
                const float farA = negative ? -grownLow[a] : grownHigh[a];
                if (!(farA > 0.0f))
                    continue;
                float bounds[4];
                for (int side = 0; side < 2; ++side)
                {
                    const int b = (a + 1 + side) % 3;
                    const float lo = grownLow[b];
                    const float hi = grownHigh[b];
                    // Over A in (0, farA] with A >= nearA: the corners, or unbounded when
                    // the box reaches the face axis' zero plane.
                    const float minimum = lo >= 0.0f ? lo / farA : nearA > 0.0f ? lo / nearA : -INFINITY;
                    const float maximum = hi <= 0.0f ? hi / farA : nearA > 0.0f ? hi / nearA : INFINITY;
                    bounds[2 * side] = minimum - FaceMargin;
                    bounds[2 * side + 1] = maximum + FaceMargin;
                }
                if (bounds[0] > 1.0f || bounds[1] < -1.0f || bounds[2] > 1.0f || bounds[3] < -1.0f)
                    continue;
                uint8_t* cells = &boxCells[j * 24 + face * 4];
                for (int k = 0; k < 4; ++k)
                    cells[k] = static_cast<uint8_t>(CellOf(std::clamp(bounds[k], -1.0f, 1.0f), n));
                faces |= static_cast<uint8_t>(1 << face);
                while ((cells[1] >> level) - (cells[0] >> level) > 1 || (cells[3] >> level) - (cells[2] >> level) > 1)
                    ++level;
            }
        boxLists[j] = lists;
        boxFaces[j] = faces;
        boxLevel[j] = level;
    }
    return true;
}

// Counts the entries of every cell, then writes each box into its cells in index order.
void LogicPruned::FillCells()
{
    const uint32_t originList = levelBase[levels];
    std::fill(cellFill.begin(), cellFill.end(), 0u);
    const auto forEachCell = [this, originList](uint64_t j, auto&& visit)
    {
        const uint8_t lists = boxLists[j];
        for (uint32_t list = 0; list < 4; ++list)
            if (lists & (1 << list))
                visit(originList + list);
        const uint32_t level = boxLevel[j];
        const uint32_t cells = finestCells >> level;
        for (uint32_t face = 0; face < 6; ++face)
        {
            if (!(boxFaces[j] & (1 << face)))
                continue;
            const uint8_t* range = &boxCells[j * 24 + face * 4];
            for (uint32_t w = range[2] >> level; w <= uint32_t{range[3]} >> level; ++w)
                for (uint32_t u = range[0] >> level; u <= uint32_t{range[1]} >> level; ++u)
                    visit(levelBase[level] + (face * cells + w) * cells + u);
        }
    };
    for (uint64_t j = 0; j < count; ++j)
        forEachCell(j, [this](uint32_t cell) { ++cellFill[cell]; });
    uint32_t total = 0;
    for (size_t cell = 0; cell < cellFill.size(); ++cell)
    {
        cellStart[cell] = total;
        total += cellFill[cell];
        cellFill[cell] = cellStart[cell];
    }
    cellStart[cellFill.size()] = total;
    for (uint64_t j = 0; j < count; ++j)
        forEachCell(j,
                    [this, j](uint32_t cell)
                    {
                        const uint32_t e = cellFill[cell]++;
                        entryLowX[e] = lowX[j];
                        entryHighX[e] = highX[j];
                        entryLowY[e] = lowY[j];
                        entryHighY[e] = highY[j];
                        entryLowZ[e] = lowZ[j];
                        entryHighZ[e] = highZ[j];
                        entryIndex[e] = static_cast<int32_t>(j);
                    });
}

// Every row's inverse direction exactly as the rule computes it, how it is served, and
// its finest cell; then the rows in cell order.
void LogicPruned::PlaceRows(const Vec3& o, bool servable)
{
    const uint32_t n = finestCells;
    std::fill(cellRows.begin(), cellRows.end(), 0u);
    for (uint64_t i = 0; i < count; ++i)
    {
        const float d[3] = {positionX[i] - o.x, positionY[i] - o.y, positionZ[i] - o.z};
        float s = d[0] * d[0] + d[1] * d[1];
        s = s + d[2] * d[2];
        const float k = 1.0f / std::sqrt(s);
        const float inverse[3] = {1.0f / (d[0] * k), 1.0f / (d[1] * k), 1.0f / (d[2] * k)};
        inverseX[i] = inverse[0];
        inverseY[i] = inverse[1];
        inverseZ[i] = inverse[2];
        uint8_t kind = RowFull;
        uint32_t cell = 0;
        if (servable && Servable(inverse[0], d[0]) && Servable(inverse[1], d[1]) && Servable(inverse[2], d[2]))
        {
            const bool plane = std::isinf(inverse[0]) || std::isinf(inverse[1]) || std::isinf(inverse[2]);
            const int sign = (inverse[0] < 0.0f ? 1 : 0) | (inverse[1] < 0.0f ? 2 : 0) | (inverse[2] < 0.0f ? 4 : 0);
            kind = static_cast<uint8_t>((plane ? RowPlane : RowFinite) | (sign << RowSignShift));
            const float size[3] = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
            const int a = size[0] >= size[1] && size[0] >= size[2] ? 0 : size[1] >= size[2] ? 1 : 2;
            const float u = d[(a + 1) % 3] / size[a];
            const float w = d[(a + 2) % 3] / size[a];
            const uint32_t face = static_cast<uint32_t>(2 * a + (d[a] < 0.0f ? 1 : 0));
            cell = (face * n + CellOf(w, n)) * n + CellOf(u, n);
        }
        rowKind[i] = kind;
        rowCell[i] = cell;
        ++cellRows[cell];
    }
    uint32_t total = 0;
    for (uint32_t& rows : cellRows)
    {
        const uint32_t first = total;
        total += rows;
        rows = first;
    }
    for (uint64_t i = 0; i < count; ++i)
        rowOrder[cellRows[rowCell[i]]++] = static_cast<uint32_t>(i);
}

PrunedScan LogicPruned::ScanView()
{
    return {lowX.data(),       highX.data(),       lowY.data(),       highY.data(),      lowZ.data(),
            highZ.data(),      entryLowX.data(),   entryHighX.data(), entryLowY.data(),  entryHighY.data(),
            entryLowZ.data(),  entryHighZ.data(),  entryIndex.data(), cellStart.data(),  levelBase.data(),
            levels,            finestCells,        levelBase[levels], inverseX.data(),   inverseY.data(),
            inverseZ.data(),   rowKind.data(),     rowCell.data(),    rowOrder.data(),   culled.data(),
            count};
}

uint64_t LogicPruned::Update(const Settings& settings, const Vec3& origin)
{
    if (count != preparedCount)
        Prepare();
    const bool servable = PlaceBoxes(origin, settings.voxelHalfSize);
    if (servable)
        FillCells();
    PlaceRows(origin, servable);
    const PrunedScan scan = ScanView();
    std::atomic<uint64_t> testTotal{0};
    auto rows = [&scan, &testTotal](uint64_t begin, uint64_t end)
    {
        uint64_t chunkTests = 0;
        const uint64_t culledCount = HWY_DYNAMIC_DISPATCH(ScanChunk)(scan, begin, end, &chunkTests);
        testTotal.fetch_add(chunkTests, std::memory_order_relaxed);
        return culledCount;
    };
    const uint64_t culledCount = workers.Run(settings.threadCount, count, rows);
    tests = testTotal.load(std::memory_order_relaxed);
    return culledCount;
}

uint64_t LogicPruned::FillVertices(const Settings& settings, void* destination)
{
    if (destination == nullptr)
        return 0;
    VoxelVertex* out = static_cast<VoxelVertex*>(destination);
    uint64_t written = 0;
    for (uint64_t k = 0; k < count; ++k)
    {
        const Vec3 position = {positionX[k], positionY[k], positionZ[k]};
        if (!settings.culling)
            out[written++] = {position, {colorR[k], colorG[k], colorB[k]}};
        else if (settings.showCulledState)
            out[written++] = {position, culled[k] ? CulledColor : VisibleColor};
        else if (!culled[k])
            out[written++] = {position, {colorR[k], colorG[k], colorB[k]}};
    }
    return written;
}

} // namespace Tmpl
#endif // HWY_ONCE
