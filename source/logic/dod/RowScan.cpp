// The row scan of dod, in SIMD: each row's ray against every box, compiled for several
// instruction sets by Highway, the best the processor has chosen at run time (RowScan.h).
// Sections, in order:
// - Rows and groups: how rows wait to go through the boxes together.
// - The reference loop: the rule in Logic.h one box at a time (ScanSequential).
// - Box offsets: their finiteness, and a tile's offsets computed once for a group.
// - The literal form: rows with a non-finite inverse component, every selection as written.
// - The fast form: blocks of up to four rows of one sign pattern, sharing each load.
// - A group through the boxes, tile by tile (ScanGroup).
// - The entry points: dispatch, and rows sorted into blocks and groups (ScanEveryBox).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/dod/RowScan.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "base/Assert.h"
#include "hwy/highway.h"
#include "logic/SlabTest.h"
#include "logic/dod/RowScan.h"
#include "logic/dod/SlabLanes-inl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

// --- Rows and groups -----------------------------------------------------------------

#ifndef VOXELBENCH_LOGIC_DOD_ROW_SCAN
#define VOXELBENCH_LOGIC_DOD_ROW_SCAN
namespace Tmpl
{
// Rows of one sign pattern scanned together by the SIMD loop.
constexpr size_t RowBlock = 4;
// Boxes per tile: a tile's box offsets are computed once for a whole group of rows.
constexpr size_t TileBoxes = 512;
// Blocks, and rows that take the literal form (every selection of the rule in Logic.h as
// written), per group.
constexpr size_t GroupBlocks = 16;
constexpr size_t GroupLiteral = 8;
// Up to RowBlock rows with finite inverse directions of the same signs (bit k of sign
// set: component k negative).
struct RowBlockScan
{
    RowScan rows[RowBlock];
    size_t rowCount;
    int sign;
};
// Rows that go through the boxes together, tile by tile.
struct RowGroup
{
    RowBlockScan blocks[GroupBlocks];
    size_t blockCount;
    RowScan literal[GroupLiteral];
    size_t literalCount;
};
} // namespace Tmpl
#endif

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// --- The reference loop --------------------------------------------------------------

HWY_INLINE BoxOffsets OffsetsOf(const BoxScan& boxes, uint64_t j)
{
    return Tmpl::OffsetsOf({boxes.positionX[j], boxes.positionY[j], boxes.positionZ[j]}, boxes.halfSize,
                           boxes.origin);
}

// The slab test of one ray against box j and the choice of the nearest box, as the rule in
// Logic.h writes them.
HWY_INLINE void TestBox(const BoxOffsets& box, uint64_t j, RowScan& row)
{
    const SlabSpan span = SlabTest(box, row.inverseDirection);
    if (span.Hit() && !(span.entry > row.nearestDistance))
    {
        row.nearestDistance = span.entry;
        row.nearestIndex = static_cast<int64_t>(j);
    }
}

// The reference loop: the rule in Logic.h, one box at a time, from box begin on.
void ScanSequential(const BoxScan& boxes, RowScan& row, uint64_t begin)
{
    RowScan scan = row; // a local copy stays in registers
    for (uint64_t j = begin; j < boxes.count; ++j)
        TestBox(OffsetsOf(boxes, j), j, scan);
    row = scan;
}

// Rows one at a time with the reference loop.
void ScanRowsReference(const BoxScan& boxes, RowScan* rows, size_t rowCount)
{
    for (size_t r = 0; r < rowCount; ++r)
        ScanSequential(boxes, rows[r], 0);
}

// --- Box offsets ---------------------------------------------------------------------

// Whether the offsets of every box are finite. Then no slab product can be NaN for a
// finite inverse direction, which the SIMD scan relies on.
bool BoxOffsetsFinite(const BoxScan& boxes)
{
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    const auto h = hn::Set(df, boxes.halfSize);
    const auto ox = hn::Set(df, boxes.origin.x);
    const auto oy = hn::Set(df, boxes.origin.y);
    const auto oz = hn::Set(df, boxes.origin.z);
    auto finite = hn::FirstN(df, lanes);
    uint64_t j = 0;
    for (; j + lanes <= boxes.count; j += lanes)
    {
        auto p = hn::LoadU(df, boxes.positionX + j);
        finite = hn::And(finite, hn::IsFinite(hn::Sub(hn::Sub(p, h), ox)));
        finite = hn::And(finite, hn::IsFinite(hn::Sub(hn::Add(h, p), ox)));
        p = hn::LoadU(df, boxes.positionY + j);
        finite = hn::And(finite, hn::IsFinite(hn::Sub(hn::Sub(p, h), oy)));
        finite = hn::And(finite, hn::IsFinite(hn::Sub(hn::Add(h, p), oy)));
        p = hn::LoadU(df, boxes.positionZ + j);
        finite = hn::And(finite, hn::IsFinite(hn::Sub(hn::Sub(p, h), oz)));
        finite = hn::And(finite, hn::IsFinite(hn::Sub(hn::Add(h, p), oz)));
    }
    bool allFinite = hn::AllTrue(df, finite);
    for (; j < boxes.count; ++j)
    {
        const BoxOffsets box = OffsetsOf(boxes, j);
        allFinite = allFinite && std::isfinite(box.lowX) && std::isfinite(box.highX) &&
                    std::isfinite(box.lowY) && std::isfinite(box.highY) && std::isfinite(box.lowZ) &&
                    std::isfinite(box.highZ);
    }
    return allFinite;
}

// Offsets of the boxes of one tile on each axis, computed once for all rows of a group.
struct OffsetTile
{
    HWY_ALIGN float lowX[TileBoxes];
    HWY_ALIGN float highX[TileBoxes];
    HWY_ALIGN float lowY[TileBoxes];
    HWY_ALIGN float highY[TileBoxes];
    HWY_ALIGN float lowZ[TileBoxes];
    HWY_ALIGN float highZ[TileBoxes];
};

// Offsets of boxes first to first + size - 1, with the same operations as OffsetsOf.
template <class DF>
HWY_INLINE void FillTile(DF df, const BoxScan& boxes, uint64_t first, size_t size, OffsetTile& tile)
{
    VOXEL_ASSERT(size <= TileBoxes, "a tile holds at most TileBoxes boxes");
    const auto h = hn::Set(df, boxes.halfSize);
    const auto ox = hn::Set(df, boxes.origin.x);
    const auto oy = hn::Set(df, boxes.origin.y);
    const auto oz = hn::Set(df, boxes.origin.z);
    const size_t lanes = hn::Lanes(df);
    size_t k = 0;
    for (; k + lanes <= size; k += lanes)
    {
        auto p = hn::LoadU(df, boxes.positionX + first + k);
        hn::Store(hn::Sub(hn::Sub(p, h), ox), df, tile.lowX + k);
        hn::Store(hn::Sub(hn::Add(h, p), ox), df, tile.highX + k);
        p = hn::LoadU(df, boxes.positionY + first + k);
        hn::Store(hn::Sub(hn::Sub(p, h), oy), df, tile.lowY + k);
        hn::Store(hn::Sub(hn::Add(h, p), oy), df, tile.highY + k);
        p = hn::LoadU(df, boxes.positionZ + first + k);
        hn::Store(hn::Sub(hn::Sub(p, h), oz), df, tile.lowZ + k);
        hn::Store(hn::Sub(hn::Add(h, p), oz), df, tile.highZ + k);
    }
    for (; k < size; ++k)
    {
        const BoxOffsets box = OffsetsOf(boxes, first + k);
        tile.lowX[k] = box.lowX;
        tile.highX[k] = box.highX;
        tile.lowY[k] = box.lowY;
        tile.highY[k] = box.highY;
        tile.lowZ[k] = box.lowZ;
        tile.highZ[k] = box.highZ;
    }
}

// The columns of the first size boxes of a tile.
OffsetColumns TileColumns(const OffsetTile& tile, uint64_t first)
{
    return {tile.lowX, tile.highX, tile.lowY, tile.highY, tile.lowZ, tile.highZ, static_cast<int32_t>(first)};
}

// --- The literal form ----------------------------------------------------------------

// The literal form's second pass for a row whose boxes up to vectorEnd hold a NaN
// entry, the highest at pick.nanIndex: the boxes above it once more, tile by tile.
LiteralPick ScanAfterNan(const BoxScan& boxes, const RowScan& row, const LiteralPick& pick,
                         uint64_t vectorEnd, OffsetTile& tile)
{
    VOXEL_ASSERT(pick.nanIndex >= 0, "the second pass starts above a NaN entry");
    const hn::ScalableTag<float> df;
    LiteralLanes lanes;
    ResetLiteral(INFINITY, lanes);
    const uint64_t begin = static_cast<uint64_t>(pick.nanIndex + 1);
    for (uint64_t first = begin - begin % TileBoxes; first < vectorEnd; first += TileBoxes)
    {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(TileBoxes, vectorEnd - first));
        FillTile(df, boxes, first, size, tile);
        ScanLiteral(TileColumns(tile, first), size, row.inverseDirection, static_cast<int32_t>(pick.nanIndex),
                    lanes);
    }
    LiteralPick after = {INFINITY, -1, -1};
    MergeLiteral(lanes, after);
    return after;
}

// A literal row's state after the vector part, as the sequential loop would hold it.
void SettleLiteral(const BoxScan& boxes, const LiteralLanes& lanes, uint64_t vectorEnd, OffsetTile& tile,
                   RowScan& row)
{
    LiteralPick pick = {FLT_MAX, -1, -1};
    MergeLiteral(lanes, pick);
    if (pick.nanIndex < 0)
    {
        row.nearestDistance = pick.bestIndex < 0 ? FLT_MAX : pick.best;
        row.nearestIndex = pick.bestIndex;
        return;
    }
    const LiteralPick after = ScanAfterNan(boxes, row, pick, vectorEnd, tile);
    row.nearestDistance = after.bestIndex < 0 ? NAN : after.best;
    row.nearestIndex = after.bestIndex < 0 ? pick.nanIndex : after.bestIndex;
}

// --- The fast form -------------------------------------------------------------------

// Each lane's best (distance, index) for the rows of one block, kept between tiles.
struct BlockLanes
{
    HWY_ALIGN float best[RowBlock][HWY_LANES(float)];
    HWY_ALIGN int32_t bestIndex[RowBlock][HWY_LANES(float)];
};

// Folds the lanes of one row into its nearest box: smallest distance first, the highest
// index among equals, which is the sequential outcome when nothing is NaN.
HWY_INLINE void MergeLanes(const float* best, const int32_t* bestIndex, size_t lanes, RowScan& row)
{
    for (size_t lane = 0; lane < lanes; ++lane)
    {
        if (bestIndex[lane] < 0)
            continue;
        if (best[lane] < row.nearestDistance ||
            (best[lane] == row.nearestDistance && bestIndex[lane] > row.nearestIndex))
        {
            row.nearestDistance = best[lane];
            row.nearestIndex = bestIndex[lane];
        }
    }
}

template <class DF>
HWY_INLINE RowLanes<DF> LoadRow(DF df, const RowScan& row, const BlockLanes& lanes, size_t r)
{
    const hn::RebindToSigned<DF> di;
    return {hn::Set(df, row.inverseDirection.x), hn::Set(df, row.inverseDirection.y),
            hn::Set(df, row.inverseDirection.z), hn::Load(df, lanes.best[r]),
            hn::Load(di, lanes.bestIndex[r])};
}

template <class DF> HWY_INLINE void StoreRow(DF df, const RowLanes<DF>& row, BlockLanes& lanes, size_t r)
{
    hn::Store(row.best, df, lanes.best[r]);
    hn::Store(row.bestIndex, hn::RebindToSigned<DF>(), lanes.bestIndex[r]);
}

// The rows of one block against the first size boxes of a tile (a multiple of W). The
// rows share each offset load; they are separate variables, not an array, so that they
// stay in registers.
template <size_t Rows, bool NegativeX, bool NegativeY, bool NegativeZ>
HWY_NOINLINE void ScanTile(const OffsetTile& tile, size_t size, uint64_t first, const RowScan* rows,
                           BlockLanes& lanes)
{
    static_assert(Rows >= 1 && Rows <= 4);
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanesPerVector = hn::Lanes(df);
    VOXEL_ASSERT(size % lanesPerVector == 0, "the lanes scan whole vectors of a tile");
    RowLanes<DF> row0 = LoadRow(df, rows[0], lanes, 0);
    RowLanes<DF> row1 = LoadRow(df, rows[Rows > 1 ? 1 : 0], lanes, Rows > 1 ? 1 : 0);
    RowLanes<DF> row2 = LoadRow(df, rows[Rows > 2 ? 2 : 0], lanes, Rows > 2 ? 2 : 0);
    RowLanes<DF> row3 = LoadRow(df, rows[Rows > 3 ? 3 : 0], lanes, Rows > 3 ? 3 : 0);
    const auto step = hn::Set(di, static_cast<int32_t>(lanesPerVector));
    auto index = hn::Add(hn::Iota(di, 0), hn::Set(di, static_cast<int32_t>(first)));
    for (size_t k = 0; k < size; k += lanesPerVector)
    {
        BoxLanes<DF> box;
        LoadAxis<NegativeX>(df, tile.lowX + k, tile.highX + k, box.nearX, box.farX);
        LoadAxis<NegativeY>(df, tile.lowY + k, tile.highY + k, box.nearY, box.farY);
        LoadAxis<NegativeZ>(df, tile.lowZ + k, tile.highZ + k, box.nearZ, box.farZ);
        TestBoxes(df, box, index, row0);
        if constexpr (Rows > 1)
            TestBoxes(df, box, index, row1);
        if constexpr (Rows > 2)
            TestBoxes(df, box, index, row2);
        if constexpr (Rows > 3)
            TestBoxes(df, box, index, row3);
        index = hn::Add(index, step);
    }
    StoreRow(df, row0, lanes, 0);
    if constexpr (Rows > 1)
        StoreRow(df, row1, lanes, 1);
    if constexpr (Rows > 2)
        StoreRow(df, row2, lanes, 2);
    if constexpr (Rows > 3)
        StoreRow(df, row3, lanes, 3);
}

template <size_t Rows>
void ScanTileBySign(const RowBlockScan& block, const OffsetTile& tile, size_t size, uint64_t first,
                    BlockLanes& lanes)
{
    switch (block.sign)
    {
    case 0:
        return ScanTile<Rows, false, false, false>(tile, size, first, block.rows, lanes);
    case 1:
        return ScanTile<Rows, true, false, false>(tile, size, first, block.rows, lanes);
    case 2:
        return ScanTile<Rows, false, true, false>(tile, size, first, block.rows, lanes);
    case 3:
        return ScanTile<Rows, true, true, false>(tile, size, first, block.rows, lanes);
    case 4:
        return ScanTile<Rows, false, false, true>(tile, size, first, block.rows, lanes);
    case 5:
        return ScanTile<Rows, true, false, true>(tile, size, first, block.rows, lanes);
    case 6:
        return ScanTile<Rows, false, true, true>(tile, size, first, block.rows, lanes);
    default:
        return ScanTile<Rows, true, true, true>(tile, size, first, block.rows, lanes);
    }
}

void ScanTileBlock(const RowBlockScan& block, const OffsetTile& tile, size_t size, uint64_t first,
                   BlockLanes& lanes)
{
    static_assert(RowBlock == 4);
    VOXEL_ASSERT(block.rowCount >= 1 && block.rowCount <= RowBlock,
                 "a scanned block holds 1 to RowBlock rows");
    switch (block.rowCount)
    {
    case 1:
        return ScanTileBySign<1>(block, tile, size, first, lanes);
    case 2:
        return ScanTileBySign<2>(block, tile, size, first, lanes);
    case 3:
        return ScanTileBySign<3>(block, tile, size, first, lanes);
    default:
        return ScanTileBySign<4>(block, tile, size, first, lanes);
    }
}

// --- A group through the boxes -------------------------------------------------------

// Every row of a group through the boxes, tile by tile: the offsets of a tile are
// computed once, then each block and each literal row scans them. The SIMD lanes take
// whole vectors only; the last count % W boxes come one at a time at the end.
void ScanGroup(const BoxScan& boxes, RowGroup& group)
{
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    VOXEL_ASSERT(group.blockCount <= GroupBlocks && group.literalCount <= GroupLiteral,
                 "a group within its room");
    VOXEL_ASSERT(group.blockCount == 0 || boxes.fastBoxes,
                 "blocks take the fast lanes: finite offsets, half size >= 0");
    OffsetTile tile;
    BlockLanes blockLanes[GroupBlocks];
    LiteralLanes literalLanes[GroupLiteral];
    for (size_t s = 0; s < group.literalCount; ++s)
        ResetLiteral(FLT_MAX, literalLanes[s]);
    for (size_t b = 0; b < group.blockCount; ++b)
        for (size_t r = 0; r < RowBlock; ++r)
            for (size_t lane = 0; lane < lanes; ++lane)
            {
                blockLanes[b].best[r][lane] = FLT_MAX;
                blockLanes[b].bestIndex[r][lane] = -1;
            }
    for (uint64_t first = 0; first < boxes.count; first += TileBoxes)
    {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(TileBoxes, boxes.count - first));
        FillTile(df, boxes, first, size, tile);
        for (size_t b = 0; b < group.blockCount; ++b)
            ScanTileBlock(group.blocks[b], tile, size - size % lanes, first, blockLanes[b]);
        for (size_t s = 0; s < group.literalCount; ++s)
            ScanLiteral(TileColumns(tile, first), size - size % lanes, group.literal[s].inverseDirection, -1,
                        literalLanes[s]);
    }
    const uint64_t vectorEnd = boxes.count - boxes.count % lanes;
    for (size_t b = 0; b < group.blockCount; ++b)
        for (size_t r = 0; r < group.blocks[b].rowCount; ++r)
        {
            RowScan& row = group.blocks[b].rows[r];
            MergeLanes(blockLanes[b].best[r], blockLanes[b].bestIndex[r], lanes, row);
            ScanSequential(boxes, row, vectorEnd);
        }
    for (size_t s = 0; s < group.literalCount; ++s)
    {
        SettleLiteral(boxes, literalLanes[s], vectorEnd, tile, group.literal[s]);
        ScanSequential(boxes, group.literal[s], vectorEnd);
    }
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

// --- The entry points ----------------------------------------------------------------

HWY_EXPORT(ScanRowsReference);
HWY_EXPORT(ScanGroup);
HWY_EXPORT(BoxOffsetsFinite);

const char* RowScanTargetName()
{
    // The dispatcher takes the best compiled target the processor supports: the lowest bit.
    const int64_t usable = hwy::SupportedTargets() & HWY_TARGETS;
    return hwy::TargetName(usable & -usable);
}

void ScanEveryBoxOneAtATime(const BoxScan& boxes, RowScan* rows, size_t rowCount)
{
    HWY_DYNAMIC_DISPATCH(ScanRowsReference)(boxes, rows, rowCount);
}

namespace
{

// Rows on their way to the SIMD scan: an open block per sign pattern of the inverse
// direction, and the group that full blocks and literal rows wait in until it is full. A
// block holds copies; each row's result goes back to its place in rows.
class RowGrouping
{
public:
    RowGrouping(const BoxScan& boxes, RowScan* rows) : boxes(boxes), rows(rows)
    {
        for (int sign = 0; sign < 8; ++sign)
            open[sign] = {{}, 0, sign};
        group.blockCount = 0;
        group.literalCount = 0;
    }

    // Row k of rows into its block, or into the group when it takes the literal form.
    void Add(size_t k)
    {
        const Vec3& inverse = rows[k].inverseDirection;
        // A non-finite inverse component, or any box the fast lanes cannot take, brings
        // NaN or reversed slabs into the test: those rows take every selection as written.
        if (!boxes.fastBoxes || !std::isfinite(inverse.x) || !std::isfinite(inverse.y) ||
            !std::isfinite(inverse.z))
            return AddLiteral(k);
        const int sign = (inverse.x < 0.0f ? 1 : 0) | (inverse.y < 0.0f ? 2 : 0) | (inverse.z < 0.0f ? 4 : 0);
        RowBlockScan& block = open[sign];
        openPlaces[sign][block.rowCount] = k;
        block.rows[block.rowCount++] = rows[k];
        if (block.rowCount == RowBlock)
            Close(block);
    }

    // The blocks still open and the group's last rows through the boxes.
    void Finish()
    {
        for (RowBlockScan& block : open)
            if (block.rowCount > 0)
                Close(block);
        if (group.blockCount > 0 || group.literalCount > 0)
            ScanGroup();
    }

private:
    void AddLiteral(size_t k)
    {
        literalPlaces[group.literalCount] = k;
        group.literal[group.literalCount++] = rows[k];
        if (group.literalCount == GroupLiteral)
            ScanGroup();
    }

    void Close(RowBlockScan& block)
    {
        std::copy_n(openPlaces[block.sign], block.rowCount, blockPlaces[group.blockCount]);
        group.blocks[group.blockCount++] = block;
        block.rowCount = 0;
        if (group.blockCount == GroupBlocks)
            ScanGroup();
    }

    // The group through the boxes, each row's result back to its place, the group emptied.
    void ScanGroup()
    {
        HWY_DYNAMIC_DISPATCH(ScanGroup)(boxes, group);
        for (size_t b = 0; b < group.blockCount; ++b)
            for (size_t r = 0; r < group.blocks[b].rowCount; ++r)
                rows[blockPlaces[b][r]] = group.blocks[b].rows[r];
        for (size_t s = 0; s < group.literalCount; ++s)
            rows[literalPlaces[s]] = group.literal[s];
        group.blockCount = 0;
        group.literalCount = 0;
    }

    const BoxScan& boxes;
    RowScan* rows;
    RowBlockScan open[8];
    size_t openPlaces[8][RowBlock];
    RowGroup group;
    size_t blockPlaces[GroupBlocks][RowBlock];
    size_t literalPlaces[GroupLiteral];
};

} // namespace

void ScanEveryBox(const BoxScan& boxes, RowScan* rows, size_t rowCount)
{
    RowGrouping grouping(boxes, rows);
    for (size_t k = 0; k < rowCount; ++k)
        grouping.Add(k);
    grouping.Finish();
}

bool BoxOffsetsAllFinite(const BoxScan& boxes)
{
    return HWY_DYNAMIC_DISPATCH(BoxOffsetsFinite)(boxes);
}

} // namespace Tmpl
#endif // HWY_ONCE
