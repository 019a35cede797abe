// Data-oriented occlusion logic: flat loops over the position arrays. The row scan exists
// twice: a scalar loop, one pair at a time (the reference), and a SIMD loop compiled for
// several instruction sets by Highway, of which the best the processor has runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/LogicDOD.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/LogicDOD.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#ifndef VOXELBENCH_LOGIC_DOD_ROW_SCAN
#define VOXELBENCH_LOGIC_DOD_ROW_SCAN
namespace Tmpl
{
// What the SIMD scan of one row reads; nearestIndex -1 means "still the row's own voxel".
struct RowScan
{
    const float* positionX;
    const float* positionY;
    const float* positionZ;
    uint64_t count;
    Vec3 origin;
    Vec3 inverseDirection;
    float halfSize;
    float nearestDistance;
    int64_t nearestIndex;
    uint64_t row;
};
// Rows scanned together by the SIMD loop.
constexpr size_t RowBlock = 4;
} // namespace Tmpl
#endif

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

template <class DF, class DI, class VF, class VI>
HWY_INLINE void MergeLanes(DF df, DI di, VF best, VI bestIndex, RowScan& row)
{
    HWY_ALIGN float laneDistance[HWY_LANES(float)];
    HWY_ALIGN int32_t laneIndex[HWY_LANES(int32_t)];
    hn::Store(best, df, laneDistance);
    hn::Store(bestIndex, di, laneIndex);
    for (size_t lane = 0; lane < hn::Lanes(df); ++lane)
    {
        if (laneIndex[lane] < 0)
            continue;
        if (laneDistance[lane] < row.nearestDistance ||
            (laneDistance[lane] == row.nearestDistance && laneIndex[lane] > row.nearestIndex))
        {
            row.nearestDistance = laneDistance[lane];
            row.nearestIndex = laneIndex[lane];
        }
    }
}

// The sequential rule for boxes begin to count - 1.
HWY_INLINE void ScanTail(RowScan& row, uint64_t begin)
{
    const float h = row.halfSize;
    const Vec3 o = row.origin;
    const Vec3 inv = row.inverseDirection;
    for (uint64_t j = begin; j < row.count; ++j)
    {
        float t1 = ((row.positionX[j] - h) - o.x) * inv.x;
        float t2 = ((h + row.positionX[j]) - o.x) * inv.x;
        const float xmin = t1 >= t2 ? t2 : t1;
        float tmin = xmin >= 0.0f ? xmin : 0.0f;
        const float xmax = t1 > t2 ? t1 : t2;
        float tmax = xmax > FLT_MAX ? FLT_MAX : xmax;
        t1 = ((row.positionY[j] - h) - o.y) * inv.y;
        t2 = ((h + row.positionY[j]) - o.y) * inv.y;
        const float ymin = t1 >= t2 ? t2 : t1;
        tmin = tmin > ymin ? tmin : ymin;
        const float ymax = t1 > t2 ? t1 : t2;
        tmax = tmax >= ymax ? ymax : tmax;
        t1 = ((row.positionZ[j] - h) - o.z) * inv.z;
        t2 = ((h + row.positionZ[j]) - o.z) * inv.z;
        const float zmin = t1 >= t2 ? t2 : t1;
        tmin = tmin > zmin ? tmin : zmin;
        const float zmax = t1 > t2 ? t1 : t2;
        tmax = tmax >= zmax ? zmax : tmax;
        if (!(tmin > tmax) && !(tmin > row.nearestDistance))
        {
            row.nearestDistance = tmin;
            row.nearestIndex = static_cast<int64_t>(j);
        }
    }
}

// Each lane keeps the best (distance, index) of the boxes j = lane (mod W) with the
// sequential rule; the lanes are merged at the end, smallest distance first and the
// highest index among equals, which is the sequential outcome when nothing is NaN.
// The caller guarantees finite inverse directions, so no slab product is NaN, and it
// groups rows by the signs of their inverse direction. That fixes every selection of
// the slab test without comparing: the box's low offset (c - h) - o never exceeds its
// high offset (h + c) - o, and multiplying by a positive inverse keeps that order, by a
// negative one reverses it, so t1 >= t2 ? t2 : t1 is the product with the near offset.
// The remaining selections are Max(a, b) = a > b ? a : b and Min(a, b) = a < b ? a : b,
// and "not (tmin > tmax) and not (tmin > nearest)" is tmin <= Min(tmax, nearest).
// Several rows share each load and box offset; the last count % W boxes are then
// taken one at a time on top of the merged result.
template <size_t Rows, bool NegativeX, bool NegativeY, bool NegativeZ>
HWY_NOINLINE void ScanBlock(RowScan* rows)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    using VF = decltype(hn::Zero(df));
    using VI = decltype(hn::Zero(di));
    const size_t lanes = hn::Lanes(df);
    const uint64_t count = rows[0].count;
    const float* HWY_RESTRICT positionX = rows[0].positionX;
    const float* HWY_RESTRICT positionY = rows[0].positionY;
    const float* HWY_RESTRICT positionZ = rows[0].positionZ;
    const VF h = hn::Set(df, rows[0].halfSize);
    const VF ox = hn::Set(df, rows[0].origin.x);
    const VF oy = hn::Set(df, rows[0].origin.y);
    const VF oz = hn::Set(df, rows[0].origin.z);
    const VF zero = hn::Zero(df);
    const VF largest = hn::Set(df, FLT_MAX);
    const VI step = hn::Set(di, static_cast<int32_t>(lanes));
    VF ix[Rows], iy[Rows], iz[Rows], best[Rows];
    VI bestIndex[Rows];
#pragma GCC unroll 8
    for (size_t r = 0; r < Rows; ++r)
    {
        ix[r] = hn::Set(df, rows[r].inverseDirection.x);
        iy[r] = hn::Set(df, rows[r].inverseDirection.y);
        iz[r] = hn::Set(df, rows[r].inverseDirection.z);
        best[r] = largest;
        bestIndex[r] = hn::Set(di, -1);
    }
    VI index = hn::Iota(di, 0);

    uint64_t j = 0;
    for (; j + lanes <= count; j += lanes)
    {
        VF p = hn::LoadU(df, positionX + j);
        VF low = hn::Sub(hn::Sub(p, h), ox);
        VF high = hn::Sub(hn::Add(h, p), ox);
        const VF nearX = NegativeX ? high : low;
        const VF farX = NegativeX ? low : high;
        p = hn::LoadU(df, positionY + j);
        low = hn::Sub(hn::Sub(p, h), oy);
        high = hn::Sub(hn::Add(h, p), oy);
        const VF nearY = NegativeY ? high : low;
        const VF farY = NegativeY ? low : high;
        p = hn::LoadU(df, positionZ + j);
        low = hn::Sub(hn::Sub(p, h), oz);
        high = hn::Sub(hn::Add(h, p), oz);
        const VF nearZ = NegativeZ ? high : low;
        const VF farZ = NegativeZ ? low : high;
#pragma GCC unroll 8
        for (size_t r = 0; r < Rows; ++r)
        {
            VF tmin = hn::Max(zero, hn::Mul(nearX, ix[r]));
            VF tmax = hn::Min(largest, hn::Mul(farX, ix[r]));
            tmin = hn::Max(tmin, hn::Mul(nearY, iy[r]));
            tmax = hn::Min(tmax, hn::Mul(farY, iy[r]));
            tmin = hn::Max(tmin, hn::Mul(nearZ, iz[r]));
            tmax = hn::Min(tmax, hn::Mul(farZ, iz[r]));
            const auto take = hn::Le(tmin, hn::Min(tmax, best[r]));
            best[r] = hn::IfThenElse(take, tmin, best[r]);
            bestIndex[r] = hn::IfThenElse(hn::RebindMask(di, take), index, bestIndex[r]);
        }
        index = hn::Add(index, step);
    }

    for (size_t r = 0; r < Rows; ++r)
    {
        MergeLanes(df, di, best[r], bestIndex[r], rows[r]);
        ScanTail(rows[r], j);
    }
}

template <size_t Rows> void ScanBlockBySign(RowScan* rows)
{
    const Vec3& inverse = rows[0].inverseDirection;
    switch ((inverse.x < 0.0f ? 1 : 0) | (inverse.y < 0.0f ? 2 : 0) | (inverse.z < 0.0f ? 4 : 0))
    {
    case 0:
        return ScanBlock<Rows, false, false, false>(rows);
    case 1:
        return ScanBlock<Rows, true, false, false>(rows);
    case 2:
        return ScanBlock<Rows, false, true, false>(rows);
    case 3:
        return ScanBlock<Rows, true, true, false>(rows);
    case 4:
        return ScanBlock<Rows, false, false, true>(rows);
    case 5:
        return ScanBlock<Rows, true, false, true>(rows);
    case 6:
        return ScanBlock<Rows, false, true, true>(rows);
    default:
        return ScanBlock<Rows, true, true, true>(rows);
    }
}

// Scans rowCount rows (at most RowBlock) that share positions, count, origin, half size
// and the signs of their inverse direction.
void ScanRows(RowScan* rows, size_t rowCount)
{
    if (rowCount == RowBlock)
        ScanBlockBySign<RowBlock>(rows);
    else
        for (size_t r = 0; r < rowCount; ++r)
            ScanBlockBySign<1>(rows + r);
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(ScanRows);

namespace
{

const Vec3 CulledColor = {1.0f, 0.0f, 0.0f};
const Vec3 VisibleColor = {0.0f, 1.0f, 0.0f};

} // namespace

const char* LogicDOD::SimdTargetName()
{
    // The dispatcher takes the best compiled target the processor supports: the lowest bit.
    const int64_t usable = hwy::SupportedTargets() & HWY_TARGETS;
    return hwy::TargetName(usable & -usable);
}

bool LogicDOD::Initialize(const Settings&, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels)
        return false;
    for (uint64_t k = 0; k < voxels.size(); ++k)
    {
        positionX[k] = voxels[k].position.x;
        positionY[k] = voxels[k].position.y;
        positionZ[k] = voxels[k].position.z;
        colorR[k] = voxels[k].color.x;
        colorG[k] = voxels[k].color.y;
        colorB[k] = voxels[k].color.z;
    }
    count = voxels.size();
    return true;
}

void LogicDOD::BeginRow(const Vec3& o, uint64_t i)
{
    const Vec3 d = {positionX[i] - o.x, positionY[i] - o.y, positionZ[i] - o.z};
    nearestDistance[i] = FLT_MAX;
    float s = d.x * d.x + d.y * d.y;
    s = s + d.z * d.z;
    const float k = 1.0f / std::sqrt(s);
    inverseDirectionX[i] = 1.0f / (d.x * k);
    inverseDirectionY[i] = 1.0f / (d.y * k);
    inverseDirectionZ[i] = 1.0f / (d.z * k);
    nearestIndex[i] = i;
    culled[i] = false;
}

void LogicDOD::ScanRowScalar(const Vec3& o, float h, uint64_t i)
{
    const float inverseX = inverseDirectionX[i];
    const float inverseY = inverseDirectionY[i];
    const float inverseZ = inverseDirectionZ[i];
    float distance = nearestDistance[i];
    uint64_t nearest = nearestIndex[i];
    for (uint64_t j = 0; j < count; ++j)
    {
        float t1 = ((positionX[j] - h) - o.x) * inverseX;
        float t2 = ((h + positionX[j]) - o.x) * inverseX;
        const float xmin = t1 >= t2 ? t2 : t1;
        float tmin = xmin >= 0.0f ? xmin : 0.0f;
        const float xmax = t1 > t2 ? t1 : t2;
        float tmax = xmax > FLT_MAX ? FLT_MAX : xmax;

        t1 = ((positionY[j] - h) - o.y) * inverseY;
        t2 = ((h + positionY[j]) - o.y) * inverseY;
        const float ymin = t1 >= t2 ? t2 : t1;
        tmin = tmin > ymin ? tmin : ymin;
        const float ymax = t1 > t2 ? t1 : t2;
        tmax = tmax >= ymax ? ymax : tmax;

        t1 = ((positionZ[j] - h) - o.z) * inverseZ;
        t2 = ((h + positionZ[j]) - o.z) * inverseZ;
        const float zmin = t1 >= t2 ? t2 : t1;
        tmin = tmin > zmin ? tmin : zmin;
        const float zmax = t1 > t2 ? t1 : t2;
        tmax = tmax >= zmax ? zmax : tmax;

        if (!(tmin > tmax) && !(tmin > distance))
        {
            distance = tmin;
            nearest = j;
        }
    }
    nearestDistance[i] = distance;
    nearestIndex[i] = nearest;
}

void LogicDOD::ScanBlock(RowScan* rows, size_t rowCount)
{
    HWY_DYNAMIC_DISPATCH(ScanRows)(rows, rowCount);
    for (size_t r = 0; r < rowCount; ++r)
    {
        const uint64_t i = rows[r].row;
        nearestDistance[i] = rows[r].nearestDistance;
        nearestIndex[i] = rows[r].nearestIndex < 0 ? i : static_cast<uint64_t>(rows[r].nearestIndex);
    }
}

uint64_t LogicDOD::UpdateRows(const Vec3& o, float h, bool vectorised, uint64_t begin, uint64_t end)
{
    // One pending block per sign pattern of the inverse direction.
    RowScan blocks[8][RowBlock];
    size_t pending[8] = {};
    for (uint64_t i = begin; i < end; ++i)
    {
        BeginRow(o, i);
        const Vec3 inverse = {inverseDirectionX[i], inverseDirectionY[i], inverseDirectionZ[i]};
        // A non-finite inverse component brings NaN into the slab test, where only the
        // sequential order gives the defined result.
        if (!vectorised || !std::isfinite(inverse.x) || !std::isfinite(inverse.y) ||
            !std::isfinite(inverse.z))
        {
            ScanRowScalar(o, h, i);
            continue;
        }
        const int sign = (inverse.x < 0.0f ? 1 : 0) | (inverse.y < 0.0f ? 2 : 0) | (inverse.z < 0.0f ? 4 : 0);
        blocks[sign][pending[sign]++] = {positionX, positionY, positionZ,          count, o,
                                         inverse,   h,         nearestDistance[i], -1,    i};
        if (pending[sign] == RowBlock)
        {
            ScanBlock(blocks[sign], pending[sign]);
            pending[sign] = 0;
        }
    }
    for (int sign = 0; sign < 8; ++sign)
        ScanBlock(blocks[sign], pending[sign]);

    uint64_t culledCount = 0;
    for (uint64_t i = begin; i < end; ++i)
    {
        culled[i] = nearestIndex[i] != i;
        if (culled[i])
            ++culledCount;
    }
    return culledCount;
}

uint64_t LogicDOD::Update(const Settings& settings, const Vec3& origin)
{
    const float h = settings.voxelHalfSize;
    auto rows = [this, &origin, h](uint64_t begin, uint64_t end)
    { return UpdateRows(origin, h, true, begin, end); };
    return workers.Run(settings.threadCount, count, rows);
}

uint64_t LogicDOD::UpdateScalar(const Settings& settings, const Vec3& origin)
{
    const float h = settings.voxelHalfSize;
    auto rows = [this, &origin, h](uint64_t begin, uint64_t end)
    { return UpdateRows(origin, h, false, begin, end); };
    return workers.Run(settings.threadCount, count, rows);
}

uint64_t LogicDOD::FillVertices(const Settings& settings, void* destination)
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
