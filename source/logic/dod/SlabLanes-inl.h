// The slab test of one ray against several boxes per instruction, for dod, which compiles
// per instruction set with Highway: a fast form for finite rays and boxes, and
// the literal form, which follows the rule in Logic.h selection by selection as
// compare-and-select, NaN and infinity included.
// Include it inside a HWY_TARGET_INCLUDE file after hwy/highway.h.

#include "logic/dod/OffsetColumns.h"

// Per-target include guard, as Highway's own -inl.h headers have it.
#if defined(VOXELBENCH_LOGIC_SLAB_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VOXELBENCH_LOGIC_SLAB_LANES_INL_H_
#undef VOXELBENCH_LOGIC_SLAB_LANES_INL_H_
#else
#define VOXELBENCH_LOGIC_SLAB_LANES_INL_H_
#endif

#include "hwy/highway.h"
#include "logic/Math.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The fast form. Each lane keeps the best (distance, index) of the boxes it sees, in
// increasing index order, with the sequential rule. It needs finite box offsets and a
// finite inverse direction, so no slab product is NaN, and the caller picks near and far
// offsets by the signs of the inverse direction. That fixes every selection of the slab
// test without comparing: the low offset never exceeds the high one, a positive inverse
// keeps that order and a negative one reverses it, so t1 >= t2 ? t2 : t1 is the product
// with the near offset, and the other selections are plain maxima and minima. The test
// "not (tmin > tmax) and not (tmin > nearest)" becomes tmin <= min(xmax, ymax, zmax,
// nearest): the FLT_MAX clamp of the exit drops out because nearest never exceeds it.
// Equal values may differ in the sign of a zero, which no comparison sees.
template <class DF> struct BoxLanes
{
    hn::Vec<DF> nearX, farX, nearY, farY, nearZ, farZ;
};

template <class DF> struct RowLanes
{
    hn::Vec<DF> inverseX, inverseY, inverseZ, best;
    hn::Vec<hn::RebindToSigned<DF>> bestIndex;
};

template <bool Negative, class DF>
HWY_INLINE void LoadAxis(DF df, const float* HWY_RESTRICT low, const float* HWY_RESTRICT high,
                         hn::Vec<DF>& nearOffset, hn::Vec<DF>& farOffset)
{
    nearOffset = hn::LoadU(df, Negative ? high : low);
    farOffset = hn::LoadU(df, Negative ? low : high);
}

// Entry (clamped to 0) and exit of the fast form, before the FLT_MAX clamp of the exit.
template <class DF>
HWY_INLINE void EntryExit(DF df, const BoxLanes<DF>& box, const RowLanes<DF>& row, hn::Vec<DF>& tmin,
                          hn::Vec<DF>& exit)
{
    tmin = hn::Max(hn::Zero(df), hn::Mul(box.nearX, row.inverseX));
    tmin = hn::Max(tmin, hn::Mul(box.nearY, row.inverseY));
    tmin = hn::Max(tmin, hn::Mul(box.nearZ, row.inverseZ));
    exit = hn::Min(hn::Min(hn::Mul(box.farX, row.inverseX), hn::Mul(box.farY, row.inverseY)),
                   hn::Mul(box.farZ, row.inverseZ));
}

template <class DF, class VI>
HWY_INLINE void TestBoxes(DF df, const BoxLanes<DF>& box, VI index, RowLanes<DF>& row)
{
    hn::Vec<DF> tmin, exit;
    EntryExit(df, box, row, tmin, exit);
    const auto take = hn::Le(tmin, hn::Min(exit, row.best));
    row.best = hn::IfThenElse(take, tmin, row.best);
    row.bestIndex = hn::IfThenElse(hn::RebindMask(hn::RebindToSigned<DF>(), take), index, row.bestIndex);
}

// The literal form: the rule in Logic.h in lanes. Sequentially, a hit box whose entry distance is NaN always
// becomes the nearest (no comparison with NaN is true), and the next hit box always
// replaces it. So the outcome only depends on the set of hit boxes: with p the highest
// index of a hit box with a NaN entry, it is the hit box above p with the smallest entry,
// the highest index among equals (p itself if there is none); without such a box, the
// same over all hit boxes entered within FLT_MAX (the start row itself if there is none).
// A pass keeps per lane the highest NaN index and the best ordinary candidate above after;
// the first pass takes after = -1 and the bound FLT_MAX, a second pass after = p and no
// bound. Each lane sees its boxes in increasing index order.
struct LiteralLanes
{
    HWY_ALIGN float best[HWY_LANES(float)];
    HWY_ALIGN int32_t bestIndex[HWY_LANES(float)];
    HWY_ALIGN int32_t nanIndex[HWY_LANES(float)];
};

// The pass's starting lanes: nothing found, entries up to bound accepted.
HWY_INLINE void ResetLiteral(float bound, LiteralLanes& lanes)
{
    const hn::ScalableTag<float> df;
    for (size_t lane = 0; lane < hn::Lanes(df); ++lane)
    {
        lanes.best[lane] = bound;
        lanes.bestIndex[lane] = -1;
        lanes.nanIndex[lane] = -1;
    }
}

// One inverse component against the low and high offsets of one axis, in the written order.
template <class DF> struct AxisRange
{
    hn::Vec<DF> low, high;
};

template <class DF> HWY_INLINE AxisRange<DF> LiteralAxis(const hn::Vec<DF> t1, const hn::Vec<DF> t2)
{
    return {hn::IfThenElse(hn::Ge(t1, t2), t2, t1), hn::IfThenElse(hn::Gt(t1, t2), t1, t2)};
}

// Boxes 0 to count - 1 of the columns; the columns must be readable up to the next whole
// vector beyond count.
HWY_INLINE void ScanLiteral(const OffsetColumns& boxes, size_t count, const Vec3& inverse, int32_t after,
                            LiteralLanes& lanes)
{
    using DF = hn::ScalableTag<float>;
    const DF df;
    const hn::RebindToSigned<DF> di;
    const size_t lanesPerVector = hn::Lanes(df);
    const auto ix = hn::Set(df, inverse.x);
    const auto iy = hn::Set(df, inverse.y);
    const auto iz = hn::Set(df, inverse.z);
    const auto zero = hn::Zero(df);
    const auto largest = hn::Set(df, FLT_MAX);
    const auto above = hn::Set(di, after);
    auto best = hn::Load(df, lanes.best);
    auto bestIndex = hn::Load(di, lanes.bestIndex);
    auto nanIndex = hn::Load(di, lanes.nanIndex);
    auto index = hn::Add(hn::Iota(di, 0), hn::Set(di, boxes.first));
    const auto step = hn::Set(di, static_cast<int32_t>(lanesPerVector));
    for (size_t k = 0; k < count; k += lanesPerVector)
    {
        const auto valid = hn::RebindMask(di, hn::FirstN(df, count - k));

        AxisRange<DF> axis = LiteralAxis<DF>(hn::Mul(hn::LoadU(df, boxes.lowX + k), ix),
                                             hn::Mul(hn::LoadU(df, boxes.highX + k), ix));
        auto tmin = hn::IfThenElse(hn::Ge(axis.low, zero), axis.low, zero);
        auto tmax = hn::IfThenElse(hn::Gt(axis.high, largest), largest, axis.high);
        axis = LiteralAxis<DF>(hn::Mul(hn::LoadU(df, boxes.lowY + k), iy),
                               hn::Mul(hn::LoadU(df, boxes.highY + k), iy));
        tmin = hn::IfThenElse(hn::Gt(tmin, axis.low), tmin, axis.low);
        tmax = hn::IfThenElse(hn::Ge(tmax, axis.high), axis.high, tmax);
        axis = LiteralAxis<DF>(hn::Mul(hn::LoadU(df, boxes.lowZ + k), iz),
                               hn::Mul(hn::LoadU(df, boxes.highZ + k), iz));
        tmin = hn::IfThenElse(hn::Gt(tmin, axis.low), tmin, axis.low);
        tmax = hn::IfThenElse(hn::Ge(tmax, axis.high), axis.high, tmax);

        const auto hit = hn::AndNot(hn::RebindMask(di, hn::Gt(tmin, tmax)), valid);
        const auto isNan = hn::RebindMask(di, hn::IsNaN(tmin));
        const auto ordinary = hn::And(hn::AndNot(isNan, hit), hn::Gt(index, above));
        nanIndex = hn::IfThenElse(hn::And(hit, isNan), index, nanIndex);
        const auto take = hn::And(ordinary, hn::RebindMask(di, hn::Le(tmin, best)));
        best = hn::IfThenElse(hn::RebindMask(df, take), tmin, best);
        bestIndex = hn::IfThenElse(take, index, bestIndex);
        index = hn::Add(index, step);
    }
    hn::Store(best, df, lanes.best);
    hn::Store(bestIndex, di, lanes.bestIndex);
    hn::Store(nanIndex, di, lanes.nanIndex);
}

// What the lanes of one or more passes found together: the best ordinary candidate
// (index -1 for none) and the highest NaN index (-1 for none). Order-free: among equal
// distances the higher index wins.
struct LiteralPick
{
    float best;
    int64_t bestIndex;
    int64_t nanIndex;
};

HWY_INLINE void MergeLiteral(const LiteralLanes& lanes, LiteralPick& pick)
{
    const hn::ScalableTag<float> df;
    for (size_t lane = 0; lane < hn::Lanes(df); ++lane)
    {
        if (lanes.nanIndex[lane] > pick.nanIndex)
            pick.nanIndex = lanes.nanIndex[lane];
        if (lanes.bestIndex[lane] < 0)
            continue;
        if (pick.bestIndex < 0 || lanes.best[lane] < pick.best ||
            (lanes.best[lane] == pick.best && lanes.bestIndex[lane] > pick.bestIndex))
        {
            pick.best = lanes.best[lane];
            pick.bestIndex = lanes.bestIndex[lane];
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#endif // include guard
