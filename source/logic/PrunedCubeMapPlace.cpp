// The cube map's placement lanes: every voxel's offsets and inverse direction as the rule
// computes them, its row's kind and finest cell, and the cells of its box on the face it is
// seen on, several voxels per instruction.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/PrunedCubeMapPlace.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/PrunedCubeMapViews.h"

#include <algorithm>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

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

HWY_EXPORT(PlaceLanes);

void PlaceCubeMapVoxels(const PlaceView& view, uint64_t begin, uint64_t end)
{
    HWY_DYNAMIC_DISPATCH(PlaceLanes)(view, begin, end);
}

} // namespace Tmpl
#endif // HWY_ONCE
