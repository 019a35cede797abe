// Row starts of the pruned design in lanes: the same float operations in the same order as
// the scalar forms (LogicDOD's inverse direction, LiteralSlab's own box), lane by lane.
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

void StartRowLanes(const SlabBoxes& boxes, uint64_t first, uint64_t rowCount, RowStarts& starts)
{
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanes = hn::Lanes(df);
    const auto one = hn::Set(df, 1.0f);
    const auto h = hn::Set(df, boxes.halfSize);
    const auto ox = hn::Set(df, boxes.origin.x);
    const auto oy = hn::Set(df, boxes.origin.y);
    const auto oz = hn::Set(df, boxes.origin.z);
    for (size_t k = 0; k < rowCount; k += lanes)
    {
        const auto px = hn::LoadU(df, boxes.positionX + first + k);
        const auto py = hn::LoadU(df, boxes.positionY + first + k);
        const auto pz = hn::LoadU(df, boxes.positionZ + first + k);
        const auto dx = hn::Sub(px, ox);
        const auto dy = hn::Sub(py, oy);
        const auto dz = hn::Sub(pz, oz);
        auto s = hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy));
        s = hn::Add(s, hn::Mul(dz, dz));
        const auto scale = hn::Div(one, hn::Sqrt(s));
        const auto ix = hn::Div(one, hn::Mul(dx, scale));
        const auto iy = hn::Div(one, hn::Mul(dy, scale));
        const auto iz = hn::Div(one, hn::Mul(dz, scale));
        OwnSlab<DF> slab;
        NarrowBy<true>(df, px, h, ox, ix, slab);
        NarrowBy<false>(df, py, h, oy, iy, slab);
        NarrowBy<false>(df, pz, h, oz, iz, slab);
        const auto hit = hn::Not(hn::Gt(slab.entry, slab.exit));
        const auto taken = hn::AndNot(hn::Gt(slab.entry, hn::Set(df, FLT_MAX)), hit);
        hn::Store(ix, df, starts.inverseX + k);
        hn::Store(iy, df, starts.inverseY + k);
        hn::Store(iz, df, starts.inverseZ + k);
        hn::Store(slab.entry, df, starts.entry + k);
        hn::Store(hn::VecFromMask(di, hn::RebindMask(di, taken)), di, starts.taken + k);
    }
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(StartRowLanes);

void StartRows(const SlabBoxes& boxes, uint64_t first, uint64_t rowCount, RowStarts& starts)
{
    HWY_DYNAMIC_DISPATCH(StartRowLanes)(boxes, first, rowCount, starts);
}

} // namespace Tmpl
#endif // HWY_ONCE
