// Row starts of the pruned design in lanes: the same float operations in the same order as
// the scalar forms (InverseDirection in logic/Math.h, SlabTest in logic/SlabTest.h for the own
// box), lane by lane, and the grid's conditions on the inverse direction.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/pruned/PrunedRowLanes.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "base/Assert.h"
#include "hwy/highway.h"
#include "logic/pruned/PrunedRowLanes.h"

#include <cfloat>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

template <class DF> struct OwnSlab
{
    hn::Vec<DF> entry, exit;
};

// One axis of SlabTest: the offsets and products, then entry and exit narrowed in its order.
template <bool FirstAxis, class DF>
HWY_INLINE void NarrowBy(DF df, hn::Vec<DF> position, hn::Vec<DF> h, hn::Vec<DF> origin, hn::Vec<DF> inverse,
                         OwnSlab<DF>& slab)
{
    const auto t1 = hn::Mul(hn::Sub(hn::Sub(position, h), origin), inverse);
    const auto t2 = hn::Mul(hn::Sub(hn::Add(h, position), origin), inverse);
    const auto axisMin = hn::IfThenElse(hn::Ge(t1, t2), t2, t1);
    const auto axisMax = hn::IfThenElse(hn::Gt(t1, t2), t1, t2);
    if constexpr (FirstAxis)
    {
        slab.entry = hn::IfThenElse(hn::Ge(axisMin, hn::Zero(df)), axisMin, hn::Zero(df));
        const auto largest = hn::Set(df, FLT_MAX);
        slab.exit = hn::IfThenElse(hn::Gt(axisMax, largest), largest, axisMax);
    }
    else
    {
        slab.entry = hn::IfThenElse(hn::Gt(slab.entry, axisMin), slab.entry, axisMin);
        slab.exit = hn::IfThenElse(hn::Ge(slab.exit, axisMax), axisMax, slab.exit);
    }
}

// No NaN component, finite ones in the walk's range, infinite ones only on an axis whose
// face planes keep away from the origin.
template <class DF>
HWY_INLINE hn::Mask<DF> GridServes(DF df, const hn::Vec<DF>* inverse, const bool* nearPlane)
{
    auto serves = hn::FirstN(df, hn::Lanes(df));
    for (int axis = 0; axis < 3; ++axis)
    {
        const auto magnitude = hn::Abs(inverse[axis]);
        const auto inRange = hn::And(hn::Ge(magnitude, hn::Set(df, WalkInverseLow)),
                                     hn::Le(magnitude, hn::Set(df, WalkInverseHigh)));
        const auto infinite = hn::IsInf(magnitude);
        serves = hn::And(serves, nearPlane[axis] ? inRange : hn::Or(inRange, infinite));
    }
    return serves;
}

// The face neighbour's slot: the axis the ray runs most along, the side towards the origin
// (as NeighbourIsWitness picks them), at 6 row + 2 axis + side.
template <class DF, class DI>
HWY_INLINE hn::Vec<DI> FaceSlot(DF df, DI di, hn::Vec<DI> row, const hn::Vec<DF>* inverse)
{
    const auto x = hn::Abs(inverse[0]), y = hn::Abs(inverse[1]), z = hn::Abs(inverse[2]);
    const auto mainX = hn::And(hn::Le(x, y), hn::Le(x, z));
    const auto mainY = hn::AndNot(mainX, hn::Le(y, z));
    const auto positive = [&](hn::Vec<DF> component)
    { return hn::RebindMask(di, hn::Gt(component, hn::Zero(df))); };
    // Side 1 (higher coordinates) unless the component is positive.
    auto slot = hn::IfThenElse(positive(inverse[2]), hn::Set(di, 4), hn::Set(di, 5));
    slot = hn::IfThenElse(hn::RebindMask(di, mainY),
                          hn::IfThenElse(positive(inverse[1]), hn::Set(di, 2), hn::Set(di, 3)), slot);
    slot = hn::IfThenElse(hn::RebindMask(di, mainX),
                          hn::IfThenElse(positive(inverse[0]), hn::Zero(di), hn::Set(di, 1)), slot);
    return hn::Add(hn::Mul(row, hn::Set(di, 6)), slot);
}

// The records of one vector of rows: as (x, y) and (z, index) pairs, half as many elements
// to gather as one float at a time (gathers cost per element).
template <class DF, class DI>
HWY_INLINE void GatherRecords(DF df, DI di, const BoxRecord* records, hn::Vec<DI> record, hn::Vec<DF>& x,
                              hn::Vec<DF>& y, hn::Vec<DF>& z, hn::Vec<DI>& index)
{
#if HWY_TARGET == HWY_SCALAR
    const auto centre = hn::ShiftLeft<2>(record);
    const float* base = &records[0].x;
    x = hn::GatherIndex(df, base, centre);
    y = hn::GatherIndex(df, base + 1, centre);
    z = hn::GatherIndex(df, base + 2, centre);
    index = hn::GatherIndex(di, &records[0].index, centre);
#else
    const hn::Repartition<int64_t, DI> d64;
    const hn::Half<DI> dh;
    const auto low = hn::PromoteTo(d64, hn::LowerHalf(dh, record));
    const auto high = hn::PromoteTo(d64, hn::UpperHalf(dh, record));
    const int64_t* pairs = reinterpret_cast<const int64_t*>(records);
    const auto one = hn::Set(d64, 1);
    const auto xyLow = hn::BitCast(df, hn::GatherIndex(d64, pairs, hn::Add(low, low)));
    const auto xyHigh = hn::BitCast(df, hn::GatherIndex(d64, pairs, hn::Add(high, high)));
    const auto ziLow = hn::BitCast(df, hn::GatherIndex(d64, pairs, hn::Add(hn::Add(low, low), one)));
    const auto ziHigh = hn::BitCast(df, hn::GatherIndex(d64, pairs, hn::Add(hn::Add(high, high), one)));
    x = hn::ConcatEven(df, xyHigh, xyLow);
    y = hn::ConcatOdd(df, xyHigh, xyLow);
    z = hn::ConcatEven(df, ziHigh, ziLow);
    index = hn::BitCast(di, hn::ConcatOdd(df, ziHigh, ziLow));
#endif
}

// The face neighbour as a witness for the rows of one vector (valid of them real): hit
// before the own entry, or at it with a higher index.
template <class DF, class DI>
HWY_INLINE hn::Mask<DI> FaceWitness(DF df, DI di, const RowStartScene& scene, uint64_t first, size_t valid,
                                    const hn::Vec<DF>* origin, const hn::Vec<DF>* inverse,
                                    hn::Vec<DI> ownIndex, const OwnSlab<DF>& own)
{
    const auto h = hn::Set(df, scene.halfSize);
    const auto row = hn::Add(hn::Iota(di, 0), hn::Set(di, static_cast<int32_t>(first)));
    // Each step is the low half of the 32 bits at its place (little-endian), sign-extended.
    const auto offset = hn::ShiftLeft<1>(FaceSlot(df, di, row, inverse));
    const auto raw = hn::GatherOffset(di, reinterpret_cast<const int32_t*>(scene.faceSteps), offset);
    const auto step = hn::ShiftRight<16>(hn::ShiftLeft<16>(raw));
    const auto present = hn::And(hn::FirstN(di, valid), hn::Ne(step, hn::Zero(di)));
    hn::Vec<DF> x, y, z;
    hn::Vec<DI> index;
    GatherRecords(df, di, scene.records, hn::IfThenElseZero(present, hn::Add(row, step)), x, y, z, index);
    OwnSlab<DF> face;
    NarrowBy<true>(df, x, h, origin[0], inverse[0], face);
    NarrowBy<false>(df, y, h, origin[1], inverse[1], face);
    NarrowBy<false>(df, z, h, origin[2], inverse[2], face);
    const auto faceHit = hn::Not(hn::Gt(face.entry, face.exit));
    const auto before =
        hn::Or(hn::RebindMask(di, hn::Lt(face.entry, own.entry)),
               hn::And(hn::RebindMask(di, hn::Eq(face.entry, own.entry)), hn::Gt(index, ownIndex)));
    return hn::And(hn::And(present, hn::RebindMask(di, faceHit)), before);
}

void StartRowLanes(const RowStartScene& scene, uint64_t first, uint64_t rowCount, RowStarts& starts)
{
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanes = hn::Lanes(df);
    const auto one = hn::Set(df, 1.0f);
    const auto h = hn::Set(df, scene.halfSize);
    const hn::Vec<DF> origin[3] = {hn::Set(df, scene.origin.x), hn::Set(df, scene.origin.y),
                                   hn::Set(df, scene.origin.z)};
    const float* records = &scene.records[first].x;
    starts.hiddenByFace = 0;
    for (size_t k = 0; k < rowCount; k += lanes)
    {
        hn::Vec<DF> px, py, pz, index;
        hn::LoadInterleaved4(df, records + 4 * k, px, py, pz, index);
        // InverseDirection (logic/Math.h) in lanes.
        const auto dx = hn::Sub(px, origin[0]);
        const auto dy = hn::Sub(py, origin[1]);
        const auto dz = hn::Sub(pz, origin[2]);
        auto s = hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy));
        s = hn::Add(s, hn::Mul(dz, dz));
        const auto scale = hn::Div(one, hn::Sqrt(s));
        const hn::Vec<DF> inverse[3] = {hn::Div(one, hn::Mul(dx, scale)), hn::Div(one, hn::Mul(dy, scale)),
                                        hn::Div(one, hn::Mul(dz, scale))};
        OwnSlab<DF> own;
        NarrowBy<true>(df, px, h, origin[0], inverse[0], own);
        NarrowBy<false>(df, py, h, origin[1], inverse[1], own);
        NarrowBy<false>(df, pz, h, origin[2], inverse[2], own);
        // The own box hit within FLT_MAX: the start every witness is measured against.
        const auto taken =
            hn::AndNot(hn::Gt(own.entry, hn::Set(df, FLT_MAX)), hn::Not(hn::Gt(own.entry, own.exit)));
        const auto served = hn::And(taken, GridServes(df, inverse, scene.nearPlane));
        // The face test only decides rows the grid serves: no slab product is NaN there.
        const auto witness =
            FaceWitness(df, di, scene, first + k, rowCount - k, origin, inverse, hn::BitCast(di, index), own);
        const auto kind = hn::IfThenElse(witness, hn::Set(di, RowHiddenByFace), hn::Set(di, RowServed));
        hn::Store(inverse[0], df, starts.inverseX + k);
        hn::Store(inverse[1], df, starts.inverseY + k);
        hn::Store(inverse[2], df, starts.inverseZ + k);
        hn::Store(own.entry, df, starts.entry + k);
        hn::Store(hn::IfThenElseZero(hn::RebindMask(di, served), kind), di, starts.kind + k);
        uint8_t bits[8] = {};
        hn::StoreMaskBits(di, hn::And(hn::RebindMask(di, served), witness), bits);
        uint64_t hidden;
        std::memcpy(&hidden, bits, sizeof(hidden));
        starts.hiddenByFace |= hidden << k;
    }
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(StartRowLanes);

void StartRows(const RowStartScene& scene, uint64_t first, uint64_t rowCount, RowStarts& starts)
{
    VOXEL_ASSERT(rowCount <= RowStartBlock, "at most one block of rows");
    HWY_DYNAMIC_DISPATCH(StartRowLanes)(scene, first, rowCount, starts);
}

} // namespace Tmpl
#endif // HWY_ONCE
