// The literal rule over every box, in the lanes of SlabLanes-inl.h: single rows of the walk
// (both literal passes, the offsets of each tile computed first), and blocks of rows over
// offsets formed once per Update (the fast form for finite rays, four rows per load).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/PrunedFullScan.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/PrunedFullScan.h"
#include "logic/SlabLanes-inl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#ifndef VOXELBENCH_PRUNED_FULL_SCAN_TILE
#define VOXELBENCH_PRUNED_FULL_SCAN_TILE
namespace Tmpl
{
// Boxes per tile, and room for a last whole vector beyond them.
constexpr size_t FullScanTile = 256;
constexpr size_t FullScanPadding = 16;
// Rows of one sign pattern that share each load of the fast lanes, and boxes per tile
// (every block runs through a tile while it is in the first-level cache).
constexpr size_t FastBlockRows = 4;
constexpr uint64_t FastTile = 512;
// Blocks of up to EveryBoxRowsMax rows: full ones, and one open block per sign pattern.
constexpr size_t FastBlocksMax = EveryBoxRowsMax / FastBlockRows + 8;
} // namespace Tmpl
#endif

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{

struct EveryBoxTile
{
    HWY_ALIGN float lowX[FullScanTile + FullScanPadding];
    HWY_ALIGN float highX[FullScanTile + FullScanPadding];
    HWY_ALIGN float lowY[FullScanTile + FullScanPadding];
    HWY_ALIGN float highY[FullScanTile + FullScanPadding];
    HWY_ALIGN float lowZ[FullScanTile + FullScanPadding];
    HWY_ALIGN float highZ[FullScanTile + FullScanPadding];
};

// Offsets of boxes first to first + size - 1 as the slab test forms them.
void FillEveryBoxTile(const SlabBoxes& boxes, uint64_t first, size_t size, EveryBoxTile& tile)
{
    const float h = boxes.halfSize;
    const Vec3 o = boxes.origin;
    for (size_t k = 0; k < size; ++k)
    {
        tile.lowX[k] = (boxes.positionX[first + k] - h) - o.x;
        tile.highX[k] = (h + boxes.positionX[first + k]) - o.x;
        tile.lowY[k] = (boxes.positionY[first + k] - h) - o.y;
        tile.highY[k] = (h + boxes.positionY[first + k]) - o.y;
        tile.lowZ[k] = (boxes.positionZ[first + k] - h) - o.z;
        tile.highZ[k] = (h + boxes.positionZ[first + k]) - o.z;
    }
}

// One pass over every box: entries up to bound, boxes above after.
void ScanEveryBox(const SlabBoxes& boxes, uint64_t count, const Vec3& inverse, float bound, int32_t after,
                  EveryBoxTile& tile, LiteralPick& pick)
{
    LiteralLanes lanes;
    ResetLiteral(bound, lanes);
    for (uint64_t first = 0; first < count; first += FullScanTile)
    {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(FullScanTile, count - first));
        FillEveryBoxTile(boxes, first, size, tile);
        const OffsetColumns columns = {tile.lowX, tile.highX, tile.lowY, tile.highY,
                                       tile.lowZ, tile.highZ, nullptr,   static_cast<int32_t>(first)};
        ScanLiteral<false>(columns, size, inverse, after, lanes);
    }
    MergeLiteral(lanes, pick);
}

int64_t NearestOfEveryBoxLanes(const SlabBoxes& boxes, uint64_t count, const Vec3& inverse)
{
    EveryBoxTile tile = {};
    LiteralPick pick = {FLT_MAX, -1, -1};
    ScanEveryBox(boxes, count, inverse, FLT_MAX, -1, tile, pick);
    if (pick.nanIndex < 0)
        return pick.bestIndex;
    LiteralPick after = {INFINITY, -1, -1};
    ScanEveryBox(boxes, count, inverse, INFINITY, static_cast<int32_t>(pick.nanIndex), tile, after);
    return after.bestIndex >= 0 ? after.bestIndex : pick.nanIndex;
}

// Both literal passes over offsets formed beforehand.
int64_t NearestOfColumns(const OffsetColumns& columns, uint64_t count, const Vec3& inverse)
{
    LiteralLanes lanes;
    ResetLiteral(FLT_MAX, lanes);
    ScanLiteral<false>(columns, count, inverse, -1, lanes);
    LiteralPick pick = {FLT_MAX, -1, -1};
    MergeLiteral(lanes, pick);
    if (pick.nanIndex < 0)
        return pick.bestIndex;
    ResetLiteral(INFINITY, lanes);
    ScanLiteral<false>(columns, count, inverse, static_cast<int32_t>(pick.nanIndex), lanes);
    LiteralPick after = {INFINITY, -1, -1};
    MergeLiteral(lanes, after);
    return after.bestIndex >= 0 ? after.bestIndex : pick.nanIndex;
}

// Up to FastBlockRows rows whose inverse directions are finite with the same signs (bit a
// of sign: component a negative).
struct FastBlock
{
    uint32_t rows[FastBlockRows];
    Vec3 inverses[FastBlockRows];
    size_t rowCount;
    int sign;
};

// Each lane's best (distance, index) per row of a block, kept between tiles.
struct FastBlockLanes
{
    HWY_ALIGN float best[FastBlockRows][HWY_LANES(float)];
    HWY_ALIGN int32_t bestIndex[FastBlockRows][HWY_LANES(float)];
};

// The near and far offsets of each axis for the block's signs.
struct NearFar
{
    const float* nearAxis[3];
    const float* farAxis[3];
};

NearFar NearFarOf(const OffsetColumns& columns, int sign)
{
    const float* low[3] = {columns.lowX, columns.lowY, columns.lowZ};
    const float* high[3] = {columns.highX, columns.highY, columns.highZ};
    NearFar sides;
    for (int axis = 0; axis < 3; ++axis)
    {
        const bool negative = (sign >> axis & 1) != 0;
        sides.nearAxis[axis] = negative ? high[axis] : low[axis];
        sides.farAxis[axis] = negative ? low[axis] : high[axis];
    }
    return sides;
}

template <class DF>
HWY_INLINE RowLanes<DF> LoadFastRow(DF df, const FastBlock& block, const FastBlockLanes& lanes, size_t r)
{
    const Vec3& inverse = block.inverses[r < block.rowCount ? r : 0];
    return {hn::Set(df, inverse.x), hn::Set(df, inverse.y), hn::Set(df, inverse.z),
            hn::Load(df, lanes.best[r]), hn::Load(hn::RebindToSigned<DF>(), lanes.bestIndex[r])};
}

template <class DF>
HWY_INLINE void StoreFastRow(DF df, const RowLanes<DF>& row, FastBlockLanes& lanes, size_t r)
{
    hn::Store(row.best, df, lanes.best[r]);
    hn::Store(row.bestIndex, hn::RebindToSigned<DF>(), lanes.bestIndex[r]);
}

// TestBoxes for the lanes of valid only (the last, partial vector).
template <class DF, class VI, class MI>
HWY_INLINE void TestBoxesWithin(DF df, const BoxLanes<DF>& box, VI index, MI valid, RowLanes<DF>& row)
{
    hn::Vec<DF> tmin, exit;
    EntryExit(df, box, row, tmin, exit);
    const auto take = hn::And(hn::RebindMask(df, valid), hn::Le(tmin, hn::Min(exit, row.best)));
    row.best = hn::IfThenElse(take, tmin, row.best);
    row.bestIndex = hn::IfThenElse(hn::RebindMask(hn::RebindToSigned<DF>(), take), index, row.bestIndex);
}

// The first Rows rows of a block against boxes first to end - 1, in the fast lanes. The
// rows are separate variables, not an array, so that they stay in registers.
template <size_t Rows>
HWY_NOINLINE void ScanFastBlock(const NearFar& sides, uint64_t first, uint64_t end, const FastBlock& block,
                                FastBlockLanes& lanes)
{
    static_assert(FastBlockRows == 4 && Rows >= 1 && Rows <= 4);
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanesPerVector = hn::Lanes(df);
    RowLanes<DF> row0 = LoadFastRow(df, block, lanes, 0);
    RowLanes<DF> row1 = LoadFastRow(df, block, lanes, 1);
    RowLanes<DF> row2 = LoadFastRow(df, block, lanes, 2);
    RowLanes<DF> row3 = LoadFastRow(df, block, lanes, 3);
    const auto boxAt = [&](uint64_t k)
    {
        return BoxLanes<DF>{hn::LoadU(df, sides.nearAxis[0] + k), hn::LoadU(df, sides.farAxis[0] + k),
                            hn::LoadU(df, sides.nearAxis[1] + k), hn::LoadU(df, sides.farAxis[1] + k),
                            hn::LoadU(df, sides.nearAxis[2] + k), hn::LoadU(df, sides.farAxis[2] + k)};
    };
    const auto step = hn::Set(di, static_cast<int32_t>(lanesPerVector));
    auto index = hn::Add(hn::Iota(di, 0), hn::Set(di, static_cast<int32_t>(first)));
    uint64_t k = first;
    for (; k + lanesPerVector <= end; k += lanesPerVector)
    {
        const BoxLanes<DF> box = boxAt(k);
        TestBoxes(df, box, index, row0);
        if constexpr (Rows > 1)
            TestBoxes(df, box, index, row1);
        if constexpr (Rows > 2)
            TestBoxes(df, box, index, row2);
        if constexpr (Rows > 3)
            TestBoxes(df, box, index, row3);
        index = hn::Add(index, step);
    }
    if (k < end)
    {
        const BoxLanes<DF> box = boxAt(k);
        const auto valid = hn::FirstN(di, static_cast<size_t>(end - k));
        TestBoxesWithin(df, box, index, valid, row0);
        if constexpr (Rows > 1)
            TestBoxesWithin(df, box, index, valid, row1);
        if constexpr (Rows > 2)
            TestBoxesWithin(df, box, index, valid, row2);
        if constexpr (Rows > 3)
            TestBoxesWithin(df, box, index, valid, row3);
    }
    StoreFastRow(df, row0, lanes, 0);
    if constexpr (Rows > 1)
        StoreFastRow(df, row1, lanes, 1);
    if constexpr (Rows > 2)
        StoreFastRow(df, row2, lanes, 2);
    if constexpr (Rows > 3)
        StoreFastRow(df, row3, lanes, 3);
}

// A block with as many rows as it holds.
void ScanFastBlockOf(const NearFar& sides, uint64_t first, uint64_t end, const FastBlock& block,
                     FastBlockLanes& lanes)
{
    switch (block.rowCount)
    {
    case 1:
        return ScanFastBlock<1>(sides, first, end, block, lanes);
    case 2:
        return ScanFastBlock<2>(sides, first, end, block, lanes);
    case 3:
        return ScanFastBlock<3>(sides, first, end, block, lanes);
    default:
        return ScanFastBlock<4>(sides, first, end, block, lanes);
    }
}

void ResetFastLanes(FastBlockLanes& lanes)
{
    for (size_t r = 0; r < FastBlockRows; ++r)
        for (size_t lane = 0; lane < HWY_LANES(float); ++lane)
        {
            lanes.best[r][lane] = FLT_MAX;
            lanes.bestIndex[r][lane] = -1;
        }
}

// A row's outcome from its lanes: the smallest distance, the highest index among equals
// (the sequential outcome, since nothing is NaN); culled when that box is another one.
bool FastRowCulled(const FastBlockLanes& lanes, size_t r, uint32_t row)
{
    float best = FLT_MAX;
    int32_t bestIndex = -1;
    for (size_t lane = 0; lane < hn::Lanes(hn::ScalableTag<float>()); ++lane)
    {
        const float distance = lanes.best[r][lane];
        const int32_t index = lanes.bestIndex[r][lane];
        if (index >= 0 && (bestIndex < 0 || distance < best || (distance == best && index > bestIndex)))
        {
            best = distance;
            bestIndex = index;
        }
    }
    return bestIndex >= 0 && static_cast<uint32_t>(bestIndex) != row;
}

// The rows for the fast lanes in blocks by sign pattern, the others in literal.
size_t SortIntoBlocks(const EveryBoxOffsets& offsets, const EveryBoxRows& rows, FastBlock* blocks,
                      uint32_t* literal, size_t& literalCount)
{
    FastBlock open[8];
    for (int sign = 0; sign < 8; ++sign)
        open[sign] = {{}, {}, 0, sign};
    size_t blockCount = 0;
    literalCount = 0;
    for (size_t k = 0; k < rows.count; ++k)
    {
        const Vec3& inverse = rows.inverses[k];
        if (!offsets.fast || !std::isfinite(inverse.x) || !std::isfinite(inverse.y) ||
            !std::isfinite(inverse.z))
        {
            literal[literalCount++] = static_cast<uint32_t>(k);
            continue;
        }
        FastBlock& block =
            open[(inverse.x < 0.0f ? 1 : 0) | (inverse.y < 0.0f ? 2 : 0) | (inverse.z < 0.0f ? 4 : 0)];
        block.rows[block.rowCount] = rows.rows[k];
        block.inverses[block.rowCount++] = inverse;
        if (block.rowCount == FastBlockRows)
        {
            blocks[blockCount++] = block;
            block.rowCount = 0;
        }
    }
    for (const FastBlock& block : open)
        if (block.rowCount > 0)
            blocks[blockCount++] = block;
    return blockCount;
}

// Every block through the boxes tile by tile; returns how many of their rows are culled.
uint64_t ScanFastBlocks(const EveryBoxOffsets& offsets, const FastBlock* blocks, size_t blockCount,
                        uint8_t* culled)
{
    FastBlockLanes lanes[FastBlocksMax];
    NearFar sides[FastBlocksMax];
    const OffsetColumns columns = offsets.Columns();
    for (size_t b = 0; b < blockCount; ++b)
    {
        ResetFastLanes(lanes[b]);
        sides[b] = NearFarOf(columns, blocks[b].sign);
    }
    for (uint64_t first = 0; first < offsets.count; first += FastTile)
    {
        const uint64_t end = std::min(first + FastTile, offsets.count);
        for (size_t b = 0; b < blockCount; ++b)
            ScanFastBlockOf(sides[b], first, end, blocks[b], lanes[b]);
    }
    uint64_t culledCount = 0;
    for (size_t b = 0; b < blockCount; ++b)
        for (size_t r = 0; r < blocks[b].rowCount; ++r)
        {
            const bool hidden = FastRowCulled(lanes[b], r, blocks[b].rows[r]);
            culled[blocks[b].rows[r]] = hidden ? 1 : 0;
            culledCount += hidden ? 1 : 0;
        }
    return culledCount;
}

uint64_t CullOverEveryBoxLanes(const EveryBoxOffsets& offsets, const EveryBoxRows& rows, uint8_t* culled,
                               uint64_t& tests)
{
    FastBlock blocks[FastBlocksMax];
    uint32_t literal[EveryBoxRowsMax];
    size_t literalCount = 0;
    const size_t blockCount = SortIntoBlocks(offsets, rows, blocks, literal, literalCount);
    uint64_t culledCount = ScanFastBlocks(offsets, blocks, blockCount, culled);
    tests += (rows.count - literalCount) * offsets.count;
    const OffsetColumns columns = offsets.Columns();
    // Far enough away every inverse component is infinite, and rows share a few inverses.
    Vec3 seen[EveryBoxRowsMax];
    int64_t seenNearest[EveryBoxRowsMax];
    size_t seenCount = 0;
    for (size_t s = 0; s < literalCount; ++s)
    {
        const uint32_t row = rows.rows[literal[s]];
        const Vec3& inverse = rows.inverses[literal[s]];
        size_t found = 0;
        while (found < seenCount && std::memcmp(&seen[found], &inverse, sizeof(Vec3)) != 0)
            ++found;
        if (found == seenCount)
        {
            seen[seenCount] = inverse;
            seenNearest[seenCount++] = NearestOfColumns(columns, offsets.count, inverse);
            tests += offsets.count;
        }
        const int64_t nearest = seenNearest[found];
        const bool hidden = nearest >= 0 && static_cast<uint64_t>(nearest) != row;
        culled[row] = hidden ? 1 : 0;
        culledCount += hidden ? 1 : 0;
    }
    return culledCount;
}

// Every box's offsets, as the scalar form writes them, a vector at a time; whether all are
// finite. The columns have room for a whole vector beyond count.
bool FormOffsetLanes(const SlabBoxes& boxes, uint64_t count, float* const* columns)
{
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    const auto h = hn::Set(df, boxes.halfSize);
    const float* positions[3] = {boxes.positionX, boxes.positionY, boxes.positionZ};
    const hn::Vec<decltype(df)> origin[3] = {hn::Set(df, boxes.origin.x), hn::Set(df, boxes.origin.y),
                                             hn::Set(df, boxes.origin.z)};
    auto finite = hn::FirstN(df, lanes);
    for (uint64_t j = 0; j < count; j += lanes)
    {
        const auto valid = hn::FirstN(df, static_cast<size_t>(count - j));
        for (int axis = 0; axis < 3; ++axis)
        {
            const auto p = hn::LoadU(df, positions[axis] + j);
            const auto low = hn::Sub(hn::Sub(p, h), origin[axis]);
            const auto high = hn::Sub(hn::Add(h, p), origin[axis]);
            hn::StoreU(low, df, columns[2 * axis] + j);
            hn::StoreU(high, df, columns[2 * axis + 1] + j);
            finite = hn::And(finite, hn::Or(hn::Not(valid), hn::And(hn::IsFinite(low), hn::IsFinite(high))));
        }
    }
    return hn::AllTrue(df, finite);
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(NearestOfEveryBoxLanes);

int64_t NearestOfEveryBox(const SlabBoxes& boxes, uint64_t count, const Vec3& inverse)
{
    return HWY_DYNAMIC_DISPATCH(NearestOfEveryBoxLanes)(boxes, count, inverse);
}

HWY_EXPORT(CullOverEveryBoxLanes);

uint64_t CullOverEveryBox(const EveryBoxOffsets& offsets, const EveryBoxRows& rows, uint8_t* culled,
                          uint64_t& tests)
{
    return HWY_DYNAMIC_DISPATCH(CullOverEveryBoxLanes)(offsets, rows, culled, tests);
}

HWY_EXPORT(FormOffsetLanes);

void EveryBoxOffsets::Form(const SlabBoxes& boxes, uint64_t boxCount)
{
    // Written and read a whole vector at a time, up to one beyond the last box.
    for (std::vector<float>* column : {&lowX, &highX, &lowY, &highY, &lowZ, &highZ})
        column->resize(boxCount + FullScanPadding);
    float* const columns[6] = {lowX.data(),  highX.data(), lowY.data(),
                               highY.data(), lowZ.data(),  highZ.data()};
    const bool finite = HWY_DYNAMIC_DISPATCH(FormOffsetLanes)(boxes, boxCount, columns);
    count = boxCount;
    fast = finite && boxes.halfSize >= 0.0f;
}

OffsetColumns EveryBoxOffsets::Columns() const
{
    return {lowX.data(), highX.data(), lowY.data(), highY.data(), lowZ.data(), highZ.data(), nullptr, 0};
}

} // namespace Tmpl
#endif // HWY_ONCE
