// Row starts of the pruned design in lanes: the same float operations in the same order as
// the scalar forms (InverseDirection in logic/Math.h, LiteralSlab for the own box and the face
// neighbour), lane by lane, and the walk's conditions on the inverse direction.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/PrunedRowLanes.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "logic/PrunedRowLanes.h"

#include <cfloat>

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

// One axis of LiteralSlab: the products, then entry and exit narrowed in its order.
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

// LiteralSlab's entry and whether it is hit, for the boxes at px, py, pz.
template <class DF>
HWY_INLINE OwnSlab<DF> SlabOf(DF df, hn::Vec<DF> px, hn::Vec<DF> py, hn::Vec<DF> pz, hn::Vec<DF> h,
                              const hn::Vec<DF>* origin, const hn::Vec<DF>* inverse)
{
    OwnSlab<DF> slab;
    NarrowBy<true>(df, px, h, origin[0], inverse[0], slab);
    NarrowBy<false>(df, py, h, origin[1], inverse[1], slab);
    NarrowBy<false>(df, pz, h, origin[2], inverse[2], slab);
    return slab;
}

// No NaN component, finite ones in the walk's range, infinite ones only on an axis whose
// face planes keep away from the origin.
template <class DF>
HWY_INLINE hn::Mask<DF> WalkServes(DF df, const hn::Vec<DF>* inverse, const bool* nearPlane)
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

// The face neighbour's slot in the table: the axis the ray runs most along, the side
// towards the origin (as NeighbourIsWitness picks them).
template <class DF, class DI>
HWY_INLINE hn::Vec<DI> FaceSlot(DF df, DI di, hn::Vec<DI> row, const hn::Vec<DF>* inverse)
{
    const auto x = hn::Abs(inverse[0]), y = hn::Abs(inverse[1]), z = hn::Abs(inverse[2]);
    const auto mainX = hn::And(hn::Le(x, y), hn::Le(x, z));
    const auto mainY = hn::AndNot(mainX, hn::Le(y, z));
    const auto positive = [&](hn::Vec<DF> component)
    { return hn::RebindMask(di, hn::Gt(component, hn::Zero(df))); };
    const auto one = hn::Set(di, 1);
    const auto zero = hn::Zero(di);
    // Side 1 (higher coordinates) unless the component is positive.
    auto slot = hn::IfThenElse(positive(inverse[2]), hn::Set(di, 4), hn::Set(di, 5));
    slot = hn::IfThenElse(hn::RebindMask(di, mainY),
                          hn::IfThenElse(positive(inverse[1]), hn::Set(di, 2), hn::Set(di, 3)), slot);
    slot = hn::IfThenElse(hn::RebindMask(di, mainX), hn::IfThenElse(positive(inverse[0]), zero, one), slot);
    return hn::Add(hn::Mul(row, hn::Set(di, 6)), slot);
}

// The face neighbour as a witness for rows first to first + valid - 1 (at most a vector):
// hit before the own entry, or at it with a higher index.
template <class DF, class DI>
HWY_INLINE hn::Mask<DI> FaceWitness(DF df, DI di, const SlabBoxes& boxes, const RowStartScene& scene,
                                    uint64_t first, uint64_t valid, const hn::Vec<DF>* origin,
                                    const hn::Vec<DF>* inverse, const OwnSlab<DF>& own)
{
    const auto h = hn::Set(df, boxes.halfSize);
    const auto row = hn::Add(hn::Iota(di, 0), hn::Set(di, static_cast<int32_t>(first)));
    const auto slot = hn::IfThenElseZero(hn::FirstN(di, valid), FaceSlot(df, di, row, inverse));
    const auto neighbour = hn::GatherIndex(di, scene.faceNeighbours, slot);
    const auto present = hn::Gt(neighbour, hn::Set(di, -1));
    const auto centre = hn::ShiftLeft<2>(hn::IfThenElseZero(present, neighbour));
    const OwnSlab<DF> face =
        SlabOf(df, hn::GatherIndex(df, boxes.centres, centre), hn::GatherIndex(df, boxes.centres + 1, centre),
               hn::GatherIndex(df, boxes.centres + 2, centre), h, origin, inverse);
    const auto faceHit = hn::Not(hn::Gt(face.entry, face.exit));
    const auto before =
        hn::Or(hn::RebindMask(di, hn::Lt(face.entry, own.entry)),
               hn::And(hn::RebindMask(di, hn::Eq(face.entry, own.entry)), hn::Gt(neighbour, row)));
    return hn::And(hn::And(present, hn::RebindMask(di, faceHit)), before);
}

void StartRowLanes(const SlabBoxes& boxes, const RowStartScene& scene, uint64_t first, uint64_t rowCount,
                   RowStarts& starts)
{
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanes = hn::Lanes(df);
    const auto one = hn::Set(df, 1.0f);
    const auto h = hn::Set(df, boxes.halfSize);
    const hn::Vec<DF> origin[3] = {hn::Set(df, boxes.origin.x), hn::Set(df, boxes.origin.y),
                                   hn::Set(df, boxes.origin.z)};
    for (size_t k = 0; k < rowCount; k += lanes)
    {
        const auto px = hn::LoadU(df, boxes.positionX + first + k);
        const auto py = hn::LoadU(df, boxes.positionY + first + k);
        const auto pz = hn::LoadU(df, boxes.positionZ + first + k);
        // InverseDirection (logic/Math.h) in lanes.
        const auto dx = hn::Sub(px, origin[0]);
        const auto dy = hn::Sub(py, origin[1]);
        const auto dz = hn::Sub(pz, origin[2]);
        auto s = hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy));
        s = hn::Add(s, hn::Mul(dz, dz));
        const auto scale = hn::Div(one, hn::Sqrt(s));
        const hn::Vec<DF> inverse[3] = {hn::Div(one, hn::Mul(dx, scale)), hn::Div(one, hn::Mul(dy, scale)),
                                        hn::Div(one, hn::Mul(dz, scale))};
        const OwnSlab<DF> own = SlabOf(df, px, py, pz, h, origin, inverse);
        const auto taken =
            hn::AndNot(hn::Gt(own.entry, hn::Set(df, FLT_MAX)), hn::Not(hn::Gt(own.entry, own.exit)));
        const auto walk = hn::And(taken, WalkServes(df, inverse, scene.nearPlane));

        const auto witness = FaceWitness(df, di, boxes, scene, first + k, rowCount - k, origin, inverse, own);
        const auto walkKind = hn::IfThenElse(witness, hn::Set(di, RowHiddenByFace), hn::Set(di, RowWalk));
        hn::Store(inverse[0], df, starts.inverseX + k);
        hn::Store(inverse[1], df, starts.inverseY + k);
        hn::Store(inverse[2], df, starts.inverseZ + k);
        hn::Store(own.entry, df, starts.entry + k);
        hn::Store(hn::IfThenElseZero(hn::RebindMask(di, walk), walkKind), di, starts.kind + k);
    }
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(StartRowLanes);

void StartRows(const SlabBoxes& boxes, const RowStartScene& scene, uint64_t first, uint64_t rowCount,
               RowStarts& starts)
{
    HWY_DYNAMIC_DISPATCH(StartRowLanes)(boxes, scene, first, rowCount, starts);
}

} // namespace Tmpl
#endif // HWY_ONCE
