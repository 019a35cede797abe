// The pruned design's general path. Every ray starts at the origin, so a box can only be
// entered by rays whose direction lies in the box's cone as seen from there. Each Update
// buckets the boxes by that cone in a cube map around the origin; a row tests its cells.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/PrunedCubeMap.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/PrunedCubeMap.h"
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

#ifndef VOXELBENCH_PRUNED_CUBE_MAP_SCAN
#define VOXELBENCH_PRUNED_CUBE_MAP_SCAN
namespace Tmpl
{
// Rows: served from the cells with a finite inverse, from the cells and the zero-offset
// lists with one or two infinite components, or by the full scan.
enum RowKind : uint8_t
{
    RowFinite = 0,
    RowPlane = 1,
    RowFull = 2,
};
// Columns are padded by the widest vector so that a masked last load stays inside.
constexpr size_t ColumnPadding = 16;
// Levels at most (finest 64 cells per face edge down to 1); each level's cells are twice
// as wide as the level's before.
constexpr uint32_t MaxLevels = 8;
// Lists per row: one cell per level, the boxes containing the origin, two zero-offset lists.
constexpr size_t MaxLists = MaxLevels + 3;
// Cells of one box at most: four on each of at most five faces, and three zero-offset lists.
constexpr size_t MaxEntriesPerBox = 24;

// What the row scan reads: the boxes' offsets, the cells, and the rows in cell order.
struct PrunedScan
{
    OffsetColumns boxes;   // in index order
    OffsetColumns entries; // the cells' entries, with their box indexes
    const uint32_t* cellStart;
    const uint32_t* cellEnd;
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
    bool allFull; // no row can be served from the cells; rowOrder is not filled
};
// What the placement lanes read and write for voxels begin to end - 1: each voxel as a
// box (offsets, and its cells on the face it is seen on when it stays inside that face)
// and as a row (inverse direction, kind, finest cell).
struct PlaceView
{
    const float* positionX;
    const float* positionY;
    const float* positionZ;
    float* lowX;
    float* highX;
    float* lowY;
    float* highY;
    float* lowZ;
    float* highZ;
    float* inverseX;
    float* inverseY;
    float* inverseZ;
    uint8_t* rowKind;
    uint32_t* rowCell;
    // Per box seen on one face only: its first cell, its level, and whether it takes a
    // second cell along u and along w (the Home bits below); HomeUnknown when the faces
    // must be worked out one by one, HomeUnservable when the cube map cannot serve it.
    int32_t* boxHome;
    Vec3 origin;
    float halfSize;
    uint32_t finestCells;
    uint32_t levels;
};
constexpr int32_t HomeUnknown = -1;
constexpr int32_t HomeUnservable = -2;
constexpr int HomeLevelShift = 24;
constexpr int HomeWideUShift = 28;
constexpr int HomeWideWShift = 29;
constexpr uint32_t HomeCellMask = (1u << HomeLevelShift) - 1;
// Rows and boxes the cube map can serve (see the note at the top).
constexpr float OffsetLimit = 18446744073709551616.0f; // 2^64
constexpr float InverseLow = 0.5f;
constexpr float InverseHigh = 4294967296.0f;    // 2^32
constexpr float GrowthFactor = 1.0f / 65536.0f; // 2^-16
constexpr float GrowthFloor = 7.52316385e-37f;  // 2^-120
constexpr float FaceMargin = 1.0f / 4096.0f;    // 2^-12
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
        // The following rows of the same cell served the same way, up to two vectors.
        constexpr size_t MaxRows = 2 * HWY_LANES(float);
        const size_t lanes = hn::Lanes(hn::ScalableTag<float>());
        HWY_ALIGN int32_t rows[MaxRows];
        HWY_ALIGN int32_t nearest[MaxRows];
        rows[0] = static_cast<int32_t>(first);
        size_t rowCount = 1;
        for (; rowCount < 2 * lanes && position < end; ++rowCount, ++position)
        {
            const uint32_t next = scan.rowOrder[position];
            if (scan.rowKind[next] != RowFinite || scan.rowCell[next] != scan.rowCell[first])
                break;
            rows[rowCount] = static_cast<int32_t>(next);
        }
        for (size_t r = rowCount; r < 2 * lanes; ++r)
            rows[r] = rows[0];
        RowLists lists;
        CellLists(scan, scan.rowCell[first], lists);
        bool negative[3] = {scan.inverseX[first] < 0.0f, scan.inverseY[first] < 0.0f,
                            scan.inverseZ[first] < 0.0f};
        bool sameSigns = true;
        for (size_t r = 1; r < rowCount; ++r)
            sameSigns = sameSigns && (scan.inverseX[rows[r]] < 0.0f) == negative[0] &&
                        (scan.inverseY[rows[r]] < 0.0f) == negative[1] &&
                        (scan.inverseZ[rows[r]] < 0.0f) == negative[2];
        if (sameSigns)
        {
            if (rowCount <= lanes)
                ScanLaneRowsSameSigns<1>(scan, lists, rows, negative, nearest);
            else
                ScanLaneRowsSameSigns<2>(scan, lists, rows, negative, nearest);
        }
        else if (rowCount <= lanes)
            ScanLaneRows<1>(scan, lists, rows, nearest);
        else
            ScanLaneRows<2>(scan, lists, rows, nearest);
        testCount += lists.boxes * rowCount;
        for (size_t r = 0; r < rowCount; ++r)
            finish(static_cast<uint32_t>(rows[r]), nearest[r]);
    }
    *tests = testCount;
    return culledCount;
}

// floor((u + 1) * cells / 2), at most cells - 1, for u in [-1, 1], as CellOf computes it.
template <class DF> HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> CellLanes(DF df, hn::Vec<DF> u, uint32_t cells)
{
    const hn::RebindToSigned<DF> di;
    const auto scaled = hn::Mul(hn::Add(u, hn::Set(df, 1.0f)), hn::Set(df, static_cast<float>(cells) * 0.5f));
    return hn::Min(hn::ConvertTo(di, scaled), hn::Set(di, static_cast<int32_t>(cells - 1)));
}

// a if the mask holds, else b; three-way choice by the largest component.
template <class DF, class M>
HWY_INLINE hn::Vec<DF> Pick(M isX, M isY, hn::Vec<DF> x, hn::Vec<DF> y, hn::Vec<DF> z)
{
    return hn::IfThenElse(isX, x, hn::IfThenElse(isY, y, z));
}

// Every voxel's offsets and inverse direction exactly as the rule computes them, its row's
// kind and finest cell, and the home-face cells of its box, several voxels at a time.
void PlaceLanes(const PlaceView& view, uint64_t begin, uint64_t end)
{
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanes = hn::Lanes(df);
    const uint32_t n = view.finestCells;
    const auto h = hn::Set(df, view.halfSize);
    const auto ox = hn::Set(df, view.origin.x);
    const auto oy = hn::Set(df, view.origin.y);
    const auto oz = hn::Set(df, view.origin.z);
    const auto zero = hn::Zero(df);
    const auto one = hn::Set(df, 1.0f);
    const auto margin = hn::Set(df, FaceMargin);
    const auto cells = hn::Set(di, static_cast<int32_t>(n));
    const bool halfSizeServable = view.halfSize >= 0.0f;
    for (uint64_t j = begin; j < end; j += lanes)
    {
        // The columns are padded, so a last partial vector stays inside them.
        const auto px = hn::LoadU(df, view.positionX + j);
        const auto py = hn::LoadU(df, view.positionY + j);
        const auto pz = hn::LoadU(df, view.positionZ + j);
        const auto lx = hn::Sub(hn::Sub(px, h), ox);
        const auto hx = hn::Sub(hn::Add(h, px), ox);
        const auto ly = hn::Sub(hn::Sub(py, h), oy);
        const auto hy = hn::Sub(hn::Add(h, py), oy);
        const auto lz = hn::Sub(hn::Sub(pz, h), oz);
        const auto hz = hn::Sub(hn::Add(h, pz), oz);
        // Only this chunk's voxels are written, lane by lane in a last partial vector:
        // another thread owns the next ones, and a blended store may rewrite them.
        const size_t mine = static_cast<size_t>(std::min<uint64_t>(lanes, end - j));
        const auto put = [&](hn::Vec<DF> v, float* column)
        {
            if (mine == lanes)
                return hn::StoreU(v, df, column + j);
            HWY_ALIGN float values[HWY_LANES(float)];
            hn::Store(v, df, values);
            for (size_t lane = 0; lane < mine; ++lane)
                column[j + lane] = values[lane];
        };
        put(lx, view.lowX);
        put(hx, view.highX);
        put(ly, view.lowY);
        put(hy, view.highY);
        put(lz, view.lowZ);
        put(hz, view.highZ);

        // The row: InverseDirection (logic/Math.h) in lanes.
        const auto dx = hn::Sub(px, ox);
        const auto dy = hn::Sub(py, oy);
        const auto dz = hn::Sub(pz, oz);
        auto sum = hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy));
        sum = hn::Add(sum, hn::Mul(dz, dz));
        const auto k = hn::Div(one, hn::Sqrt(sum));
        const auto ix = hn::Div(one, hn::Mul(dx, k));
        const auto iy = hn::Div(one, hn::Mul(dy, k));
        const auto iz = hn::Div(one, hn::Mul(dz, k));
        put(ix, view.inverseX);
        put(iy, view.inverseY);
        put(iz, view.inverseZ);
        const auto servable = [&](hn::Vec<DF> inverse, hn::Vec<DF> distance)
        {
            const auto size = hn::Abs(inverse);
            const auto finite =
                hn::And(hn::Ge(size, hn::Set(df, InverseLow)), hn::Le(size, hn::Set(df, InverseHigh)));
            return hn::Or(finite, hn::And(hn::Eq(distance, zero), hn::IsInf(inverse)));
        };
        const auto served = hn::And(hn::And(servable(ix, dx), servable(iy, dy)), servable(iz, dz));
        const auto plane = hn::Or(hn::Or(hn::IsInf(ix), hn::IsInf(iy)), hn::IsInf(iz));
        const auto sx = hn::Abs(dx);
        const auto sy = hn::Abs(dy);
        const auto sz = hn::Abs(dz);
        const auto isX = hn::And(hn::Ge(sx, sy), hn::Ge(sx, sz));
        const auto isY = hn::AndNot(isX, hn::Ge(sy, sz));
        const auto size = Pick<DF>(isX, isY, sx, sy, sz);
        const auto u = hn::Div(Pick<DF>(isX, isY, dy, dz, dx), size);
        const auto w = hn::Div(Pick<DF>(isX, isY, dz, dx, dy), size);
        const auto axisD = Pick<DF>(isX, isY, dx, dy, dz);
        const auto axis =
            hn::IfThenElse(hn::RebindMask(di, isX), hn::Zero(di),
                           hn::IfThenElse(hn::RebindMask(di, isY), hn::Set(di, 1), hn::Set(di, 2)));
        const auto face = hn::Add(
            hn::Add(axis, axis), hn::IfThenElseZero(hn::RebindMask(di, hn::Lt(axisD, zero)), hn::Set(di, 1)));
        const auto rowCell =
            hn::Add(hn::Mul(hn::Add(hn::Mul(face, cells), CellLanes(df, w, n)), cells), CellLanes(df, u, n));
        const auto kind = hn::IfThenElseZero(hn::RebindMask(di, plane), hn::Set(di, RowPlane));
        const auto servedI = hn::RebindMask(di, served);

        // The box, grown, and its bounds on the face its middle is seen on. When the box
        // lies in front of that face and its widened bounds stay inside it, every ray that
        // can enter the box has that face's axis as its strictly largest component, so no
        // row of another face needs it; other boxes have their faces worked out one by one.
        const auto grow =
            [&](hn::Vec<DF> low, hn::Vec<DF> high, hn::Vec<DF>& grownLow, hn::Vec<DF>& grownHigh)
        {
            const auto growth =
                hn::Add(hn::Mul(hn::Max(hn::Abs(low), hn::Abs(high)), hn::Set(df, GrowthFactor)),
                        hn::Set(df, GrowthFloor));
            grownLow = hn::Sub(low, growth);
            grownHigh = hn::Add(high, growth);
        };
        hn::Vec<DF> gx0, gx1, gy0, gy1, gz0, gz1;
        grow(lx, hx, gx0, gx1);
        grow(ly, hy, gy0, gy1);
        grow(lz, hz, gz0, gz1);
        const auto limit = hn::Set(df, OffsetLimit);
        auto boxServable = hn::And(hn::Le(hn::Abs(lx), limit), hn::Le(hn::Abs(hx), limit));
        boxServable = hn::And(boxServable, hn::And(hn::Le(hn::Abs(ly), limit), hn::Le(hn::Abs(hy), limit)));
        boxServable = hn::And(boxServable, hn::And(hn::Le(hn::Abs(lz), limit), hn::Le(hn::Abs(hz), limit)));
        const auto mx = hn::Add(gx0, gx1);
        const auto my = hn::Add(gy0, gy1);
        const auto mz = hn::Add(gz0, gz1);
        const auto homeX = hn::And(hn::Ge(hn::Abs(mx), hn::Abs(my)), hn::Ge(hn::Abs(mx), hn::Abs(mz)));
        const auto homeY = hn::AndNot(homeX, hn::Ge(hn::Abs(my), hn::Abs(mz)));
        const auto homeNegative = hn::Lt(Pick<DF>(homeX, homeY, mx, my, mz), zero);
        const auto a0 = Pick<DF>(homeX, homeY, gx0, gy0, gz0);
        const auto a1 = Pick<DF>(homeX, homeY, gx1, gy1, gz1);
        const auto nearA = hn::IfThenElse(homeNegative, hn::Neg(a1), a0);
        const auto farA = hn::IfThenElse(homeNegative, hn::Neg(a0), a1);
        const auto bounds = [&](hn::Vec<DF> low, hn::Vec<DF> high, hn::Vec<DF>& minimum, hn::Vec<DF>& maximum)
        {
            // The box lies in front of the face (nearA > 0) wherever these are used.
            minimum = hn::Sub(hn::Div(low, hn::IfThenElse(hn::Ge(low, zero), farA, nearA)), margin);
            maximum = hn::Add(hn::Div(high, hn::IfThenElse(hn::Le(high, zero), farA, nearA)), margin);
        };
        hn::Vec<DF> uLow, uHigh, wLow, wHigh;
        bounds(Pick<DF>(homeX, homeY, gy0, gz0, gx0), Pick<DF>(homeX, homeY, gy1, gz1, gx1), uLow, uHigh);
        bounds(Pick<DF>(homeX, homeY, gz0, gx0, gy0), Pick<DF>(homeX, homeY, gz1, gx1, gy1), wLow, wHigh);
        const auto minusOne = hn::Set(df, -1.0f);
        auto inside = hn::And(hn::Gt(nearA, zero), hn::And(hn::Gt(uLow, minusOne), hn::Lt(uHigh, one)));
        inside = hn::And(inside, hn::And(hn::Gt(wLow, minusOne), hn::Lt(wHigh, one)));
        const auto homeAxis =
            hn::IfThenElse(hn::RebindMask(di, homeX), hn::Zero(di),
                           hn::IfThenElse(hn::RebindMask(di, homeY), hn::Set(di, 1), hn::Set(di, 2)));
        const auto homeFace = hn::Add(hn::Add(homeAxis, homeAxis),
                                      hn::IfThenElseZero(hn::RebindMask(di, homeNegative), hn::Set(di, 1)));
        // The finest level at which the box spans at most two cells each way (the span
        // only shrinks level by level), and its first cell there.
        const auto cellULow = CellLanes(df, hn::IfThenElse(inside, uLow, zero), n);
        const auto cellUHigh = CellLanes(df, hn::IfThenElse(inside, uHigh, zero), n);
        const auto cellWLow = CellLanes(df, hn::IfThenElse(inside, wLow, zero), n);
        const auto cellWHigh = CellLanes(df, hn::IfThenElse(inside, wHigh, zero), n);
        auto level = hn::Zero(di);
        auto base = hn::Zero(di);
        for (uint32_t shift = 0; shift + 1 < view.levels; ++shift)
        {
            const auto spanU = hn::Sub(hn::ShiftRightSame(cellUHigh, static_cast<int>(shift)),
                                       hn::ShiftRightSame(cellULow, static_cast<int>(shift)));
            const auto spanW = hn::Sub(hn::ShiftRightSame(cellWHigh, static_cast<int>(shift)),
                                       hn::ShiftRightSame(cellWLow, static_cast<int>(shift)));
            const auto wide = hn::Or(hn::Gt(spanU, hn::Set(di, 1)), hn::Gt(spanW, hn::Set(di, 1)));
            const int32_t levelCells = static_cast<int32_t>(n >> shift);
            level = hn::Add(level, hn::IfThenElseZero(wide, hn::Set(di, 1)));
            base = hn::Add(base, hn::IfThenElseZero(wide, hn::Set(di, 6 * levelCells * levelCells)));
        }
        const auto edge = hn::Shr(cells, level);
        const auto u0 = hn::Shr(cellULow, level);
        const auto w0 = hn::Shr(cellWLow, level);
        const auto firstCell =
            hn::Add(base, hn::Add(hn::Mul(hn::Add(hn::Mul(homeFace, edge), w0), edge), u0));
        auto home = hn::Or(firstCell, hn::ShiftLeft<HomeLevelShift>(level));
        home = hn::Or(home, hn::ShiftLeft<HomeWideUShift>(hn::Sub(hn::Shr(cellUHigh, level), u0)));
        home = hn::Or(home, hn::ShiftLeft<HomeWideWShift>(hn::Sub(hn::Shr(cellWHigh, level), w0)));
        home = hn::IfThenElse(hn::RebindMask(di, inside), home, hn::Set(di, HomeUnknown));
        if (!halfSizeServable)
            boxServable = hn::FirstN(df, 0);
        home = hn::IfThenElse(hn::RebindMask(di, boxServable), home, hn::Set(di, HomeUnservable));

        HWY_ALIGN int32_t kinds[HWY_LANES(float)];
        HWY_ALIGN int32_t rowCells[HWY_LANES(float)];
        HWY_ALIGN int32_t homes[HWY_LANES(float)];
        hn::Store(hn::IfThenElse(servedI, kind, hn::Set(di, RowFull)), di, kinds);
        hn::Store(hn::IfThenElseZero(servedI, rowCell), di, rowCells);
        hn::Store(home, di, homes);
        for (size_t lane = 0; lane < mine; ++lane)
        {
            view.rowKind[j + lane] = static_cast<uint8_t>(kinds[lane]);
            view.rowCell[j + lane] = static_cast<uint32_t>(rowCells[lane]);
            view.boxHome[j + lane] = homes[lane];
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(ScanChunk);
HWY_EXPORT(PlaceLanes);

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

// The cells box j goes into, from its offsets and its home-face cells (HomeUnknown when
// not worked out); returns how many.
uint32_t PrunedCubeMap::PlaceBox(uint64_t j, int32_t home, uint32_t* cells) const
{
    const float low[3] = {lowX[j], lowY[j], lowZ[j]};
    const float high[3] = {highX[j], highY[j], highZ[j]};
    const uint32_t lists = levelBase[levels];
    uint32_t placed = 0;
    float grownLow[3];
    float grownHigh[3];
    bool containsOrigin = true;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float growth =
            std::max(std::fabs(low[axis]), std::fabs(high[axis])) * GrowthFactor + GrowthFloor;
        grownLow[axis] = low[axis] - growth;
        grownHigh[axis] = high[axis] + growth;
        containsOrigin = containsOrigin && grownLow[axis] <= 0.0f && grownHigh[axis] >= 0.0f;
        if (low[axis] == 0.0f || high[axis] == 0.0f)
            cells[placed++] = lists + 1 + static_cast<uint32_t>(axis);
    }
    if (home >= 0)
        return placed + HomeCells(home, cells + placed);
    if (containsOrigin)
    {
        cells[placed++] = lists;
        return placed;
    }
    // Per face: the box's bounds in face coordinates, widened; false when it is not seen there.
    const auto faceBounds = [&](int face, float* bounds, float& nearA)
    {
        // Face axis a towards sign s; coordinates u = v_b / (s v_a), w = v_c / (s v_a).
        const int a = face / 2;
        const bool negative = face % 2 != 0;
        nearA = negative ? -grownHigh[a] : grownLow[a];
        const float farA = negative ? -grownLow[a] : grownHigh[a];
        if (!(farA > 0.0f))
            return false;
        for (int side = 0; side < 2; ++side)
        {
            const int b = (a + 1 + side) % 3;
            const float lo = grownLow[b];
            const float hi = grownHigh[b];
            // Over A in (0, farA] with A >= nearA: the corners, or unbounded when the
            // box reaches the zero plane of the face axis.
            const float minimum = lo >= 0.0f ? lo / farA : nearA > 0.0f ? lo / nearA : -INFINITY;
            const float maximum = hi <= 0.0f ? hi / farA : nearA > 0.0f ? hi / nearA : INFINITY;
            bounds[2 * side] = minimum - FaceMargin;
            bounds[2 * side + 1] = maximum + FaceMargin;
        }
        return !(bounds[0] > 1.0f || bounds[1] < -1.0f || bounds[2] > 1.0f || bounds[3] < -1.0f);
    };
    float bounds[6][4];
    bool seen[6] = {};
    float nearA = 0.0f;
    for (int face = 0; face < 6; ++face)
        seen[face] = faceBounds(face, bounds[face], nearA);
    // The cell rectangle of each face at the finest level; then the finest level at
    // which the box spans at most two cells along each face axis.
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
uint64_t PrunedCubeMap::PlaceVoxels(const Vec3& o, float h, uint64_t begin, uint64_t end)
{
    const PlaceView view = {positionX.data(),
                            positionY.data(),
                            positionZ.data(),
                            lowX.data(),
                            highX.data(),
                            lowY.data(),
                            highY.data(),
                            lowZ.data(),
                            highZ.data(),
                            inverseX.data(),
                            inverseY.data(),
                            inverseZ.data(),
                            rowKind.data(),
                            rowCell.data(),
                            boxHome.data(),
                            o,
                            h,
                            finestCells,
                            levels};
    HWY_DYNAMIC_DISPATCH(PlaceLanes)(view, begin, end);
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
uint64_t PrunedCubeMap::PlaceChunk(const Vec3& o, float h, uint32_t c)
{
    const uint64_t begin = count * c / parts;
    const uint64_t end = count * (c + 1) / parts;
    const uint64_t unservable = PlaceVoxels(o, h, begin, end);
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
        entryPairStart[c][p] = entry;
        rowPairStart[c][p] = row;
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

// Part p of the cells: counts the entries of its cells and its row cells from the pairs
// every chunk left for it, takes room for them after what the parts before took, and
// writes its boxes into its cells and its rows grouped by cell.
void PrunedCubeMap::FillPart(uint32_t p)
{
    const size_t first = cellPartFirst[p];
    const size_t last = cellPartFirst[p + 1];
    const size_t firstRow = rowPartFirst[p];
    const size_t lastRow = rowPartFirst[p + 1];
    // Every (cell, box) pair and (row cell, row) pair of this part, in index order (chunks
    // hold consecutive voxels, taken in turn): the scan relies on it for equal entries.
    const auto forEachPair = [this, p](auto&& entry, auto&& row)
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
            for (uint32_t k = entryPairStart[c][p]; k < entryPairStart[c][p + 1]; ++k)
                entry(entryPairs[k].cell, entryPairs[k].box);
            for (uint32_t k = rowPairStart[c][p]; k < rowPairStart[c][p + 1]; ++k)
                row(rowPairs[k].cell, rowPairs[k].box);
        }
    };
    std::fill(cellCount.begin() + first, cellCount.begin() + last, 0u);
    std::fill(rowCount.begin() + firstRow, rowCount.begin() + lastRow, 0u);
    forEachPair([this](uint32_t cell, uint32_t) { ++cellCount[cell]; },
                [this](uint32_t cell, uint32_t) { ++rowCount[cell]; });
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
    forEachPair(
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
        const uint64_t culledCount = HWY_DYNAMIC_DISPATCH(ScanChunk)(scan, begin, end, &chunkTests);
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
#endif // HWY_ONCE
