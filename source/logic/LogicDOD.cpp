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
};
} // namespace Tmpl
#endif

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Each lane keeps the best (distance, index) of the boxes j = lane (mod W) with the
// sequential rule; the lanes are merged at the end, smallest distance first and the
// highest index among equals, which is the sequential outcome when nothing is NaN
// (the caller guarantees a finite inverse direction). The last count % W boxes are
// then taken one at a time on top of the merged result.
void ScanRow(RowScan& row)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const size_t lanes = hn::Lanes(df);
    const auto h = hn::Set(df, row.halfSize);
    const auto ox = hn::Set(df, row.origin.x);
    const auto oy = hn::Set(df, row.origin.y);
    const auto oz = hn::Set(df, row.origin.z);
    const auto ix = hn::Set(df, row.inverseDirection.x);
    const auto iy = hn::Set(df, row.inverseDirection.y);
    const auto iz = hn::Set(df, row.inverseDirection.z);
    const auto zero = hn::Zero(df);
    const auto largest = hn::Set(df, FLT_MAX);
    const auto step = hn::Set(di, static_cast<int32_t>(lanes));
    auto best = largest;
    auto bestIndex = hn::Set(di, -1);
    auto index = hn::Iota(di, 0);

    uint64_t j = 0;
    for (; j + lanes <= row.count; j += lanes)
    {
        auto p = hn::LoadU(df, row.positionX + j);
        auto t1 = hn::Mul(hn::Sub(hn::Sub(p, h), ox), ix);
        auto t2 = hn::Mul(hn::Sub(hn::Add(h, p), ox), ix);
        const auto xmin = hn::IfThenElse(hn::Ge(t1, t2), t2, t1);
        auto tmin = hn::IfThenElse(hn::Ge(xmin, zero), xmin, zero);
        const auto xmax = hn::IfThenElse(hn::Gt(t1, t2), t1, t2);
        auto tmax = hn::IfThenElse(hn::Gt(xmax, largest), largest, xmax);

        p = hn::LoadU(df, row.positionY + j);
        t1 = hn::Mul(hn::Sub(hn::Sub(p, h), oy), iy);
        t2 = hn::Mul(hn::Sub(hn::Add(h, p), oy), iy);
        const auto ymin = hn::IfThenElse(hn::Ge(t1, t2), t2, t1);
        tmin = hn::IfThenElse(hn::Gt(tmin, ymin), tmin, ymin);
        const auto ymax = hn::IfThenElse(hn::Gt(t1, t2), t1, t2);
        tmax = hn::IfThenElse(hn::Ge(tmax, ymax), ymax, tmax);

        p = hn::LoadU(df, row.positionZ + j);
        t1 = hn::Mul(hn::Sub(hn::Sub(p, h), oz), iz);
        t2 = hn::Mul(hn::Sub(hn::Add(h, p), oz), iz);
        const auto zmin = hn::IfThenElse(hn::Ge(t1, t2), t2, t1);
        tmin = hn::IfThenElse(hn::Gt(tmin, zmin), tmin, zmin);
        const auto zmax = hn::IfThenElse(hn::Gt(t1, t2), t1, t2);
        tmax = hn::IfThenElse(hn::Ge(tmax, zmax), zmax, tmax);

        const auto take = hn::Not(hn::Or(hn::Gt(tmin, tmax), hn::Gt(tmin, best)));
        best = hn::IfThenElse(take, tmin, best);
        bestIndex = hn::IfThenElse(hn::RebindMask(di, take), index, bestIndex);
        index = hn::Add(index, step);
    }

    HWY_ALIGN float laneDistance[HWY_LANES(float)];
    HWY_ALIGN int32_t laneIndex[HWY_LANES(int32_t)];
    hn::Store(best, df, laneDistance);
    hn::Store(bestIndex, di, laneIndex);
    float distance = row.nearestDistance;
    int64_t nearest = row.nearestIndex;
    for (size_t lane = 0; lane < lanes; ++lane)
    {
        if (laneIndex[lane] < 0)
            continue;
        if (laneDistance[lane] < distance || (laneDistance[lane] == distance && laneIndex[lane] > nearest))
        {
            distance = laneDistance[lane];
            nearest = laneIndex[lane];
        }
    }

    const float hs = row.halfSize;
    const Vec3 o = row.origin;
    const Vec3 inv = row.inverseDirection;
    for (; j < row.count; ++j)
    {
        float t1 = ((row.positionX[j] - hs) - o.x) * inv.x;
        float t2 = ((hs + row.positionX[j]) - o.x) * inv.x;
        const float xmin = t1 >= t2 ? t2 : t1;
        float tmin = xmin >= 0.0f ? xmin : 0.0f;
        const float xmax = t1 > t2 ? t1 : t2;
        float tmax = xmax > FLT_MAX ? FLT_MAX : xmax;
        t1 = ((row.positionY[j] - hs) - o.y) * inv.y;
        t2 = ((hs + row.positionY[j]) - o.y) * inv.y;
        const float ymin = t1 >= t2 ? t2 : t1;
        tmin = tmin > ymin ? tmin : ymin;
        const float ymax = t1 > t2 ? t1 : t2;
        tmax = tmax >= ymax ? ymax : tmax;
        t1 = ((row.positionZ[j] - hs) - o.z) * inv.z;
        t2 = ((hs + row.positionZ[j]) - o.z) * inv.z;
        const float zmin = t1 >= t2 ? t2 : t1;
        tmin = tmin > zmin ? tmin : zmin;
        const float zmax = t1 > t2 ? t1 : t2;
        tmax = tmax >= zmax ? zmax : tmax;
        if (!(tmin > tmax) && !(tmin > distance))
        {
            distance = tmin;
            nearest = static_cast<int64_t>(j);
        }
    }
    row.nearestDistance = distance;
    row.nearestIndex = nearest;
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(ScanRow);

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

uint64_t LogicDOD::UpdateRows(const Vec3& o, float h, bool vectorised, uint64_t begin, uint64_t end)
{
    uint64_t culledCount = 0;
    for (uint64_t i = begin; i < end; ++i)
    {
        BeginRow(o, i);
        const Vec3 inverse = {inverseDirectionX[i], inverseDirectionY[i], inverseDirectionZ[i]};
        // A non-finite inverse component brings NaN into the slab test, where only the
        // sequential order gives the defined result.
        if (vectorised && std::isfinite(inverse.x) && std::isfinite(inverse.y) && std::isfinite(inverse.z))
        {
            RowScan row = {positionX, positionY, positionZ, count, o, inverse, h, nearestDistance[i], -1};
            HWY_DYNAMIC_DISPATCH(ScanRow)(row);
            nearestDistance[i] = row.nearestDistance;
            nearestIndex[i] = row.nearestIndex < 0 ? i : static_cast<uint64_t>(row.nearestIndex);
        }
        else
        {
            ScanRowScalar(o, h, i);
        }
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
