// The cube map's row scan: every row tests the boxes of its cells on every level, in SIMD
// lanes, several rows of one cell at a time; rows the cells cannot serve take the literal
// lanes over their lists or over every box.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/PrunedCubeMapScan.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/PrunedCubeMapViews.h"
#include "logic/SlabLanes-inl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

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
    const uint32_t end = scan.cellEnd[list];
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

// The rows' inverse directions in lanes, and nothing found yet.
template <size_t Vectors, class DF>
HWY_INLINE void StartLaneRows(DF df, const PrunedScan& scan, const int32_t* rows, hn::Vec<DF>* inverseX,
                              hn::Vec<DF>* inverseY, hn::Vec<DF>* inverseZ, hn::Vec<DF>* best,
                              hn::Vec<hn::RebindToSigned<DF>>* bestIndex)
{
    const hn::RebindToSigned<DF> di;
    for (size_t v = 0; v < Vectors; ++v)
    {
        const auto row = hn::LoadU(di, rows + v * hn::Lanes(df));
        inverseX[v] = hn::GatherIndex(df, scan.inverseX, row);
        inverseY[v] = hn::GatherIndex(df, scan.inverseY, row);
        inverseZ[v] = hn::GatherIndex(df, scan.inverseZ, row);
        best[v] = hn::Set(df, FLT_MAX);
        bestIndex[v] = hn::Set(di, -1);
    }
}

// Rows of one cell in lanes, one or two vectors of them, against every entry of the
// cell's lists in turn; rows past the cell's repeat its first. Each lane sees all of its
// row's candidates, so its result needs no merge, and among equal entries the higher
// index wins explicitly, whatever the order of the entries. The rows' signs may differ:
// the smaller of an axis's two products is the near one, since the low offset never
// exceeds the high one and no product is NaN; equal values may differ in the sign of a
// zero, which no comparison sees.
template <size_t Vectors>
HWY_NOINLINE void ScanLaneRows(const PrunedScan& scan, const RowLists& lists, const int32_t* rows,
                               int32_t* nearest)
{
    static_assert(Vectors == 1 || Vectors == 2);
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanes = hn::Lanes(df);
    hn::Vec<DF> inverseX[Vectors], inverseY[Vectors], inverseZ[Vectors], best[Vectors];
    hn::Vec<decltype(di)> bestIndex[Vectors];
    StartLaneRows<Vectors>(df, scan, rows, inverseX, inverseY, inverseZ, best, bestIndex);
    const OffsetColumns& e = scan.entries;
    const auto zero = hn::Zero(df);
    for (size_t list = 0; list < lists.count; ++list)
        for (uint32_t k = lists.begin[list]; k < lists.end[list]; ++k)
        {
            const auto lowX = hn::Set(df, e.lowX[k]), highX = hn::Set(df, e.highX[k]);
            const auto lowY = hn::Set(df, e.lowY[k]), highY = hn::Set(df, e.highY[k]);
            const auto lowZ = hn::Set(df, e.lowZ[k]), highZ = hn::Set(df, e.highZ[k]);
            const auto index = hn::Set(di, e.index[k]);
            for (size_t v = 0; v < Vectors; ++v)
            {
                const auto x1 = hn::Mul(lowX, inverseX[v]), x2 = hn::Mul(highX, inverseX[v]);
                const auto y1 = hn::Mul(lowY, inverseY[v]), y2 = hn::Mul(highY, inverseY[v]);
                const auto z1 = hn::Mul(lowZ, inverseZ[v]), z2 = hn::Mul(highZ, inverseZ[v]);
                const auto tmin =
                    hn::Max(hn::Max(zero, hn::Min(x1, x2)), hn::Max(hn::Min(y1, y2), hn::Min(z1, z2)));
                const auto exit = hn::Min(hn::Max(x1, x2), hn::Min(hn::Max(y1, y2), hn::Max(z1, z2)));
                const auto tie =
                    hn::And(hn::Eq(tmin, best[v]), hn::RebindMask(df, hn::Gt(index, bestIndex[v])));
                const auto take = hn::And(hn::Le(tmin, exit), hn::Or(hn::Lt(tmin, best[v]), tie));
                best[v] = hn::IfThenElse(take, tmin, best[v]);
                bestIndex[v] = hn::IfThenElse(hn::RebindMask(di, take), index, bestIndex[v]);
            }
        }
    for (size_t v = 0; v < Vectors; ++v)
        hn::StoreU(bestIndex[v], di, nearest + v * lanes);
}

// The same for rows whose inverse components have the same signs in every lane, so the
// near and far offsets of each axis are known beforehand, as in the fast form of the slab
// lanes: about a third fewer operations per entry. A cell's entries come in increasing
// index order, so within a list a later equal entry simply wins (the FLT_MAX clamp of the
// exit drops out, since the best never exceeds it); the lists are merged with the higher
// index winning among equals.
template <size_t Vectors>
HWY_NOINLINE void ScanLaneRowsSameSigns(const PrunedScan& scan, const RowLists& lists, const int32_t* rows,
                                        const bool* negative, int32_t* nearest)
{
    static_assert(Vectors == 1 || Vectors == 2);
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanes = hn::Lanes(df);
    hn::Vec<DF> inverseX[Vectors], inverseY[Vectors], inverseZ[Vectors], best[Vectors], listBest[Vectors];
    hn::Vec<decltype(di)> bestIndex[Vectors], listIndex[Vectors];
    StartLaneRows<Vectors>(df, scan, rows, inverseX, inverseY, inverseZ, best, bestIndex);
    const OffsetColumns& e = scan.entries;
    const float* HWY_RESTRICT nearX = negative[0] ? e.highX : e.lowX;
    const float* HWY_RESTRICT farX = negative[0] ? e.lowX : e.highX;
    const float* HWY_RESTRICT nearY = negative[1] ? e.highY : e.lowY;
    const float* HWY_RESTRICT farY = negative[1] ? e.lowY : e.highY;
    const float* HWY_RESTRICT nearZ = negative[2] ? e.highZ : e.lowZ;
    const float* HWY_RESTRICT farZ = negative[2] ? e.lowZ : e.highZ;
    const int32_t* HWY_RESTRICT indexes = e.index;
    const auto zero = hn::Zero(df);
    for (size_t list = 0; list < lists.count; ++list)
    {
        for (size_t v = 0; v < Vectors; ++v)
        {
            listBest[v] = hn::Set(df, FLT_MAX);
            listIndex[v] = hn::Set(di, -1);
        }
        for (uint32_t k = lists.begin[list]; k < lists.end[list]; ++k)
        {
            const auto nx = hn::Set(df, nearX[k]), fx = hn::Set(df, farX[k]);
            const auto ny = hn::Set(df, nearY[k]), fy = hn::Set(df, farY[k]);
            const auto nz = hn::Set(df, nearZ[k]), fz = hn::Set(df, farZ[k]);
            const auto index = hn::Set(di, indexes[k]);
            for (size_t v = 0; v < Vectors; ++v)
            {
                const auto tmin = hn::Max(hn::Max(zero, hn::Mul(nx, inverseX[v])),
                                          hn::Max(hn::Mul(ny, inverseY[v]), hn::Mul(nz, inverseZ[v])));
                const auto exit = hn::Min(hn::Mul(fx, inverseX[v]),
                                          hn::Min(hn::Mul(fy, inverseY[v]), hn::Mul(fz, inverseZ[v])));
                const auto take = hn::Le(tmin, hn::Min(exit, listBest[v]));
                listBest[v] = hn::IfThenElse(take, tmin, listBest[v]);
                listIndex[v] = hn::IfThenElse(hn::RebindMask(di, take), index, listIndex[v]);
            }
        }
        for (size_t v = 0; v < Vectors; ++v)
        {
            const auto tie =
                hn::And(hn::Eq(listBest[v], best[v]), hn::RebindMask(df, hn::Gt(listIndex[v], bestIndex[v])));
            const auto take = hn::Or(hn::Lt(listBest[v], best[v]), tie);
            best[v] = hn::IfThenElse(take, listBest[v], best[v]);
            bestIndex[v] = hn::IfThenElse(hn::RebindMask(di, take), listIndex[v], bestIndex[v]);
        }
    }
    for (size_t v = 0; v < Vectors; ++v)
        hn::StoreU(bestIndex[v], di, nearest + v * lanes);
}

// The literal rule over some lists of boxes: both passes of the literal lanes, merged
// across lists. Returns the nearest index, -1 for the row's own.
int64_t NearestLiteral(const OffsetColumns* columns, const size_t* sizes, size_t listCount,
                       const Vec3& inverse, uint64_t& tests)
{
    LiteralLanes lanes;
    LiteralPick pick = {FLT_MAX, -1, -1};
    for (size_t list = 0; list < listCount; ++list)
    {
        ResetLiteral(FLT_MAX, lanes);
        ScanLiteral<false>(columns[list], sizes[list], inverse, -1, lanes);
        MergeLiteral(lanes, pick);
        tests += sizes[list];
    }
    if (pick.nanIndex < 0)
        return pick.bestIndex;
    LiteralPick after = {INFINITY, -1, -1};
    for (size_t list = 0; list < listCount; ++list)
    {
        ResetLiteral(INFINITY, lanes);
        ScanLiteral<false>(columns[list], sizes[list], inverse, static_cast<int32_t>(pick.nanIndex), lanes);
        MergeLiteral(lanes, after);
        tests += sizes[list];
    }
    return after.bestIndex >= 0 ? after.bestIndex : pick.nanIndex;
}

OffsetColumns EntryColumns(const PrunedScan& scan, uint32_t begin)
{
    const OffsetColumns& e = scan.entries;
    return {e.lowX + begin, e.highX + begin, e.lowY + begin,  e.highY + begin,
            e.lowZ + begin, e.highZ + begin, e.index + begin, 0};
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
    const size_t size = scan.count;
    return NearestLiteral(&scan.boxes, &size, 1, inverse, tests);
}

// Rows of one cell, served from the cells' lists, scanned together.
constexpr size_t MaxCellRows = 2 * HWY_LANES(float);
struct CellRows
{
    HWY_ALIGN int32_t rows[MaxCellRows];
    HWY_ALIGN int32_t nearest[MaxCellRows];
    size_t count;
};

// first and the following rows of its cell served the same way, up to two vectors; the
// lanes past them repeat first. Moves position past the rows taken.
HWY_INLINE void TakeCellRows(const PrunedScan& scan, uint32_t first, uint64_t& position, uint64_t end,
                             CellRows& cell)
{
    const size_t lanes = hn::Lanes(hn::ScalableTag<float>());
    cell.rows[0] = static_cast<int32_t>(first);
    cell.count = 1;
    for (; cell.count < 2 * lanes && position < end; ++cell.count, ++position)
    {
        const uint32_t next = scan.rowOrder[position];
        if (scan.rowKind[next] != RowFinite || scan.rowCell[next] != scan.rowCell[first])
            break;
        cell.rows[cell.count] = static_cast<int32_t>(next);
    }
    for (size_t r = cell.count; r < 2 * lanes; ++r)
        cell.rows[r] = cell.rows[0];
}

// The rows of one cell against its lists, with the same-signs lanes when every row's
// inverse components have the first row's signs; returns the slab tests run.
HWY_INLINE uint64_t ScanCellRows(const PrunedScan& scan, CellRows& cell)
{
    const size_t lanes = hn::Lanes(hn::ScalableTag<float>());
    const int32_t first = cell.rows[0];
    RowLists lists;
    CellLists(scan, scan.rowCell[first], lists);
    bool negative[3] = {scan.inverseX[first] < 0.0f, scan.inverseY[first] < 0.0f,
                        scan.inverseZ[first] < 0.0f};
    bool sameSigns = true;
    for (size_t r = 1; r < cell.count; ++r)
        sameSigns = sameSigns && (scan.inverseX[cell.rows[r]] < 0.0f) == negative[0] &&
                    (scan.inverseY[cell.rows[r]] < 0.0f) == negative[1] &&
                    (scan.inverseZ[cell.rows[r]] < 0.0f) == negative[2];
    if (sameSigns)
    {
        if (cell.count <= lanes)
            ScanLaneRowsSameSigns<1>(scan, lists, cell.rows, negative, cell.nearest);
        else
            ScanLaneRowsSameSigns<2>(scan, lists, cell.rows, negative, cell.nearest);
    }
    else if (cell.count <= lanes)
        ScanLaneRows<1>(scan, lists, cell.rows, cell.nearest);
    else
        ScanLaneRows<2>(scan, lists, cell.rows, cell.nearest);
    return lists.boxes * cell.count;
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
    const auto inverseOf = [&](uint32_t row) -> Vec3 {
        return {scan.inverseX[row], scan.inverseY[row], scan.inverseZ[row]};
    };
    for (uint64_t position = begin; position < end;)
    {
        const uint32_t first = scan.allFull ? static_cast<uint32_t>(position++) : scan.rowOrder[position++];
        const uint8_t kind = scan.rowKind[first];
        if (scan.allFull || kind == RowFull)
        {
            finish(first, NearestOfAll(scan, inverseOf(first), testCount));
            continue;
        }
        if (kind == RowPlane)
        {
            finish(first, NearestInPlane(scan, first, inverseOf(first), testCount));
            continue;
        }
        CellRows cell;
        TakeCellRows(scan, first, position, end, cell);
        testCount += ScanCellRows(scan, cell);
        for (size_t r = 0; r < cell.count; ++r)
            finish(static_cast<uint32_t>(cell.rows[r]), cell.nearest[r]);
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

uint64_t ScanCubeMapRows(const PrunedScan& scan, uint64_t begin, uint64_t end, uint64_t* tests)
{
    return HWY_DYNAMIC_DISPATCH(ScanChunk)(scan, begin, end, tests);
}

} // namespace Tmpl
#endif // HWY_ONCE
