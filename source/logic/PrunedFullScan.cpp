// The literal rule over every box for single rows, in the lanes of SlabLanes-inl.h: both
// passes (the second only after a NaN entry), the offsets of each tile computed first.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/PrunedFullScan.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/PrunedFullScan.h"
#include "logic/SlabLanes-inl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#ifndef VOXELBENCH_PRUNED_FULL_SCAN_TILE
#define VOXELBENCH_PRUNED_FULL_SCAN_TILE
namespace Tmpl
{
// Boxes per tile, and room for a last whole vector beyond them.
constexpr size_t FullScanTile = 256;
constexpr size_t FullScanPadding = 16;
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

} // namespace Tmpl
#endif // HWY_ONCE
