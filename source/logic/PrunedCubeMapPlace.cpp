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

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MF = hn::Mask<DF>;

// One vector of voxels: their positions and their boxes' offsets from the origin.
struct VoxelLanes
{
    VF px, py, pz;
    VF lx, hx, ly, hy, lz, hz;
};

HWY_INLINE VoxelLanes LoadVoxels(const PlaceView& view, uint64_t j)
{
    const DF df;
    const auto h = hn::Set(df, view.halfSize);
    VoxelLanes voxel;
    // The columns are padded, so a last partial vector stays inside them.
    voxel.px = hn::LoadU(df, view.positionX + j);
    voxel.py = hn::LoadU(df, view.positionY + j);
    voxel.pz = hn::LoadU(df, view.positionZ + j);
    voxel.lx = hn::Sub(hn::Sub(voxel.px, h), hn::Set(df, view.origin.x));
    voxel.hx = hn::Sub(hn::Add(h, voxel.px), hn::Set(df, view.origin.x));
    voxel.ly = hn::Sub(hn::Sub(voxel.py, h), hn::Set(df, view.origin.y));
    voxel.hy = hn::Sub(hn::Add(h, voxel.py), hn::Set(df, view.origin.y));
    voxel.lz = hn::Sub(hn::Sub(voxel.pz, h), hn::Set(df, view.origin.z));
    voxel.hz = hn::Sub(hn::Add(h, voxel.pz), hn::Set(df, view.origin.z));
    return voxel;
}

// Lanes 0 to mine - 1 of v into column from j. Only this chunk's voxels are written, lane
// by lane in a last partial vector: another thread owns the next ones, and a blended
// store may rewrite them.
HWY_INLINE void PutLanes(VF v, float* column, uint64_t j, size_t mine)
{
    const DF df;
    if (mine == hn::Lanes(df))
        return hn::StoreU(v, df, column + j);
    HWY_ALIGN float values[HWY_LANES(float)];
    hn::Store(v, df, values);
    for (size_t lane = 0; lane < mine; ++lane)
        column[j + lane] = values[lane];
}

// The axis (0, 1, 2) of the largest of three magnitudes, ties to the earlier axis.
HWY_INLINE VI AxisLanes(MF isX, MF isY)
{
    const DI di;
    return hn::IfThenElse(hn::RebindMask(di, isX), hn::Zero(di),
                          hn::IfThenElse(hn::RebindMask(di, isY), hn::Set(di, 1), hn::Set(di, 2)));
}

// A finite inverse component within the cells' range, or an infinite one from a zero distance.
HWY_INLINE MF Servable(VF inverse, VF distance)
{
    const DF df;
    const auto size = hn::Abs(inverse);
    const auto finite =
        hn::And(hn::Ge(size, hn::Set(df, InverseLow)), hn::Le(size, hn::Set(df, InverseHigh)));
    return hn::Or(finite, hn::And(hn::Eq(distance, hn::Zero(df)), hn::IsInf(inverse)));
}

// The row's kind and its finest cell: the face of its largest distance component and the
// cell of the other two there.
struct RowPlacement
{
    VI kind;
    VI cell;
};

// Stores the rows' inverse directions (InverseDirection in logic/Math.h, in lanes) and
// works out how each row is served.
HWY_INLINE RowPlacement PlaceRows(const PlaceView& view, const VoxelLanes& voxel, uint64_t j, size_t mine)
{
    const DF df;
    const DI di;
    const auto one = hn::Set(df, 1.0f);
    const auto zero = hn::Zero(df);
    const uint32_t n = view.finestCells;
    const auto dx = hn::Sub(voxel.px, hn::Set(df, view.origin.x));
    const auto dy = hn::Sub(voxel.py, hn::Set(df, view.origin.y));
    const auto dz = hn::Sub(voxel.pz, hn::Set(df, view.origin.z));
    auto sum = hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy));
    sum = hn::Add(sum, hn::Mul(dz, dz));
    const auto k = hn::Div(one, hn::Sqrt(sum));
    const auto ix = hn::Div(one, hn::Mul(dx, k));
    const auto iy = hn::Div(one, hn::Mul(dy, k));
    const auto iz = hn::Div(one, hn::Mul(dz, k));
    PutLanes(ix, view.inverseX, j, mine);
    PutLanes(iy, view.inverseY, j, mine);
    PutLanes(iz, view.inverseZ, j, mine);
    const auto served = hn::And(hn::And(Servable(ix, dx), Servable(iy, dy)), Servable(iz, dz));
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
    const auto axis = AxisLanes(isX, isY);
    const auto face = hn::Add(hn::Add(axis, axis),
                              hn::IfThenElseZero(hn::RebindMask(di, hn::Lt(axisD, zero)), hn::Set(di, 1)));
    const auto cells = hn::Set(di, static_cast<int32_t>(n));
    const auto rowCell =
        hn::Add(hn::Mul(hn::Add(hn::Mul(face, cells), CellLanes(df, w, n)), cells), CellLanes(df, u, n));
    const auto kind = hn::IfThenElseZero(hn::RebindMask(di, plane), hn::Set(di, RowPlane));
    const auto servedI = hn::RebindMask(di, served);
    return {hn::IfThenElse(servedI, kind, hn::Set(di, RowFull)), hn::IfThenElseZero(servedI, rowCell)};
}

// The box grown on each side by GrowthFactor of its larger offset magnitude and GrowthFloor.
struct GrownBox
{
    VF x0, x1, y0, y1, z0, z1;
};

HWY_INLINE void Grow(VF low, VF high, VF& grownLow, VF& grownHigh)
{
    const DF df;
    const auto growth = hn::Add(hn::Mul(hn::Max(hn::Abs(low), hn::Abs(high)), hn::Set(df, GrowthFactor)),
                                hn::Set(df, GrowthFloor));
    grownLow = hn::Sub(low, growth);
    grownHigh = hn::Add(high, growth);
}

// Every offset at most OffsetLimit in magnitude (and a half size of at least 0).
HWY_INLINE MF BoxServable(const PlaceView& view, const VoxelLanes& voxel)
{
    const DF df;
    if (!(view.halfSize >= 0.0f))
        return hn::FirstN(df, 0);
    const auto limit = hn::Set(df, OffsetLimit);
    const auto within = [&](VF low, VF high)
    { return hn::And(hn::Le(hn::Abs(low), limit), hn::Le(hn::Abs(high), limit)); };
    return hn::And(hn::And(within(voxel.lx, voxel.hx), within(voxel.ly, voxel.hy)),
                   within(voxel.lz, voxel.hz));
}

// The box's bounds on its home face (the face its middle is seen on), widened by FaceMargin.
struct FaceBounds
{
    MF homeX, homeY, homeNegative;
    VF nearA;
    VF uLow, uHigh, wLow, wHigh;
};

HWY_INLINE void BoundsOn(VF low, VF high, VF nearA, VF farA, VF& minimum, VF& maximum)
{
    const DF df;
    const auto zero = hn::Zero(df);
    const auto margin = hn::Set(df, FaceMargin);
    // The box lies in front of the face (nearA > 0) wherever these are used.
    minimum = hn::Sub(hn::Div(low, hn::IfThenElse(hn::Ge(low, zero), farA, nearA)), margin);
    maximum = hn::Add(hn::Div(high, hn::IfThenElse(hn::Le(high, zero), farA, nearA)), margin);
}

HWY_INLINE FaceBounds HomeFaceBounds(const GrownBox& box)
{
    const DF df;
    FaceBounds face;
    const auto mx = hn::Add(box.x0, box.x1);
    const auto my = hn::Add(box.y0, box.y1);
    const auto mz = hn::Add(box.z0, box.z1);
    face.homeX = hn::And(hn::Ge(hn::Abs(mx), hn::Abs(my)), hn::Ge(hn::Abs(mx), hn::Abs(mz)));
    face.homeY = hn::AndNot(face.homeX, hn::Ge(hn::Abs(my), hn::Abs(mz)));
    const MF homeX = face.homeX, homeY = face.homeY;
    face.homeNegative = hn::Lt(Pick<DF>(homeX, homeY, mx, my, mz), hn::Zero(df));
    const auto a0 = Pick<DF>(homeX, homeY, box.x0, box.y0, box.z0);
    const auto a1 = Pick<DF>(homeX, homeY, box.x1, box.y1, box.z1);
    face.nearA = hn::IfThenElse(face.homeNegative, hn::Neg(a1), a0);
    const auto farA = hn::IfThenElse(face.homeNegative, hn::Neg(a0), a1);
    BoundsOn(Pick<DF>(homeX, homeY, box.y0, box.z0, box.x0), Pick<DF>(homeX, homeY, box.y1, box.z1, box.x1),
             face.nearA, farA, face.uLow, face.uHigh);
    BoundsOn(Pick<DF>(homeX, homeY, box.z0, box.x0, box.y0), Pick<DF>(homeX, homeY, box.z1, box.x1, box.y1),
             face.nearA, farA, face.wLow, face.wHigh);
    return face;
}

// The home packed as the Home bits say: the finest level at which the box spans at most
// two cells each way (the span only shrinks level by level), its first cell there, and
// whether it takes a second cell along u and along w.
HWY_INLINE VI PackHome(const PlaceView& view, const FaceBounds& face, MF inside)
{
    const DF df;
    const DI di;
    const uint32_t n = view.finestCells;
    const auto zero = hn::Zero(df);
    const auto homeAxis = AxisLanes(face.homeX, face.homeY);
    const auto homeFace = hn::Add(hn::Add(homeAxis, homeAxis),
                                  hn::IfThenElseZero(hn::RebindMask(di, face.homeNegative), hn::Set(di, 1)));
    const auto cellULow = CellLanes(df, hn::IfThenElse(inside, face.uLow, zero), n);
    const auto cellUHigh = CellLanes(df, hn::IfThenElse(inside, face.uHigh, zero), n);
    const auto cellWLow = CellLanes(df, hn::IfThenElse(inside, face.wLow, zero), n);
    const auto cellWHigh = CellLanes(df, hn::IfThenElse(inside, face.wHigh, zero), n);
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
    const auto edge = hn::Shr(hn::Set(di, static_cast<int32_t>(n)), level);
    const auto u0 = hn::Shr(cellULow, level);
    const auto w0 = hn::Shr(cellWLow, level);
    const auto firstCell = hn::Add(base, hn::Add(hn::Mul(hn::Add(hn::Mul(homeFace, edge), w0), edge), u0));
    auto home = hn::Or(firstCell, hn::ShiftLeft<HomeLevelShift>(level));
    home = hn::Or(home, hn::ShiftLeft<HomeWideUShift>(hn::Sub(hn::Shr(cellUHigh, level), u0)));
    return hn::Or(home, hn::ShiftLeft<HomeWideWShift>(hn::Sub(hn::Shr(cellWHigh, level), w0)));
}

// The box's home. When the box lies in front of its home face and its widened bounds stay
// inside that face, every ray that can enter the box has that face's axis as its strictly
// largest component, so no row of another face needs it; other boxes have their faces worked
// out one by one (HomeUnknown), and boxes the cells cannot serve are HomeUnservable.
HWY_INLINE VI PlaceBoxHomes(const PlaceView& view, const VoxelLanes& voxel)
{
    const DF df;
    const DI di;
    GrownBox box;
    Grow(voxel.lx, voxel.hx, box.x0, box.x1);
    Grow(voxel.ly, voxel.hy, box.y0, box.y1);
    Grow(voxel.lz, voxel.hz, box.z0, box.z1);
    const FaceBounds face = HomeFaceBounds(box);
    const auto one = hn::Set(df, 1.0f);
    const auto minusOne = hn::Set(df, -1.0f);
    auto inside = hn::And(hn::Gt(face.nearA, hn::Zero(df)),
                          hn::And(hn::Gt(face.uLow, minusOne), hn::Lt(face.uHigh, one)));
    inside = hn::And(inside, hn::And(hn::Gt(face.wLow, minusOne), hn::Lt(face.wHigh, one)));
    const auto home =
        hn::IfThenElse(hn::RebindMask(di, inside), PackHome(view, face, inside), hn::Set(di, HomeUnknown));
    return hn::IfThenElse(hn::RebindMask(di, BoxServable(view, voxel)), home, hn::Set(di, HomeUnservable));
}

// Every voxel's offsets and inverse direction exactly as the rule computes them, its row's
// kind and finest cell, and the home-face cells of its box, several voxels at a time.
void PlaceLanes(const PlaceView& view, uint64_t begin, uint64_t end)
{
    const DF df;
    const DI di;
    const size_t lanes = hn::Lanes(df);
    for (uint64_t j = begin; j < end; j += lanes)
    {
        const size_t mine = static_cast<size_t>(std::min<uint64_t>(lanes, end - j));
        const VoxelLanes voxel = LoadVoxels(view, j);
        PutLanes(voxel.lx, view.lowX, j, mine);
        PutLanes(voxel.hx, view.highX, j, mine);
        PutLanes(voxel.ly, view.lowY, j, mine);
        PutLanes(voxel.hy, view.highY, j, mine);
        PutLanes(voxel.lz, view.lowZ, j, mine);
        PutLanes(voxel.hz, view.highZ, j, mine);
        const RowPlacement row = PlaceRows(view, voxel, j, mine);
        HWY_ALIGN int32_t kinds[HWY_LANES(float)];
        HWY_ALIGN int32_t rowCells[HWY_LANES(float)];
        HWY_ALIGN int32_t homes[HWY_LANES(float)];
        hn::Store(row.kind, di, kinds);
        hn::Store(row.cell, di, rowCells);
        hn::Store(PlaceBoxHomes(view, voxel), di, homes);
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
