// The walks of a group of rows in SIMD lanes (the instruction set chosen at run time): each
// lane takes WalkFindsWitness's steps for one row, with the same double operations in the
// same order, a lane whose row ends takes the group's next row, and every piece's boxes go
// to the literal slab test of PieceHasWitness, one lane at a time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "logic/pruned/PrunedWalkLanes.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "base/Assert.h"
#include "hwy/highway.h"
#include "logic/pruned/PrunedWalk.h"

#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace Tmpl
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Two vectors of lanes turn together, so that one's loads and gathers overlap the other's.
constexpr size_t MaxLanes = 2 * HWY_MAX_BYTES / sizeof(double);

// Every lane's walk between turns: its row (-1 for none), the walk's t, its cell and whether
// that came from a step, its line, and the piece of its last turn.
struct LaneState
{
    HWY_ALIGN double t[MaxLanes];
    HWY_ALIGN double cell[3][MaxLanes];
    HWY_ALIGN double fromStep[MaxLanes];
    HWY_ALIGN double step[3][MaxLanes];
    HWY_ALIGN double tPerCell[3][MaxLanes];
    HWY_ALIGN double motion[3][MaxLanes];
    HWY_ALIGN double from[3][MaxLanes];
    HWY_ALIGN double to[3][MaxLanes];
    HWY_ALIGN double next[MaxLanes];
    int32_t row[MaxLanes];
};

// Every row's line, as the scalar walk's LineOf makes it, in the same double operations; an
// idle lane's line, at index WalkGroupRows, moves nowhere.
struct GroupLines
{
    HWY_ALIGN double step[3][WalkGroupRows + MaxLanes];
    HWY_ALIGN double tPerCell[3][WalkGroupRows + MaxLanes];
    HWY_ALIGN double motion[3][WalkGroupRows + MaxLanes];
};

// Not inlined: its return clears the vectors' upper halves before the scalar piece tests run.
template <class D> HWY_NOINLINE void LinesOf(D d, const WalkGroup& group, GroupLines& lines)
{
    const hn::Rebind<float, D> df;
    const size_t lanes = hn::Lanes(d);
    const auto zero = hn::Zero(d);
    const auto spacing = hn::Set(d, group.grid->Spacing());
    HWY_ALIGN float components[3][WalkGroupRows + MaxLanes];
    for (size_t k = 0; k < WalkGroupRows + lanes; ++k)
    {
        const bool real = k < group.count;
        components[0][k] = real ? group.inverse[k].x : INFINITY;
        components[1][k] = real ? group.inverse[k].y : INFINITY;
        components[2][k] = real ? group.inverse[k].z : INFINITY;
    }
    for (size_t k = 0; k < WalkGroupRows + lanes; k += lanes)
        for (int axis = 0; axis < 3; ++axis)
        {
            const auto component = hn::PromoteTo(d, hn::Load(df, components[axis] + k));
            const auto still = hn::IsInf(component);
            const auto tPerCell = hn::IfThenZeroElse(still, hn::Mul(component, spacing));
            const auto step = hn::IfThenZeroElse(still, hn::Div(hn::Set(d, 1.0), tPerCell));
            hn::Store(tPerCell, d, lines.tPerCell[axis] + k);
            hn::Store(step, d, lines.step[axis] + k);
            hn::Store(hn::IfThenElse(hn::Gt(step, zero), hn::Set(d, -1.0),
                                     hn::IfThenElse(hn::Lt(step, zero), hn::Set(d, 1.0), zero)),
                      d, lines.motion[axis] + k);
        }
}

// Lane lane takes the group's row, or none (an idle lane that moves nowhere).
void Take(const WalkGroup& group, const GroupLines& lines, int32_t row, size_t lane, LaneState& s)
{
    s.row[lane] = row;
    s.t[lane] = row >= 0 ? group.entry[row] : 0.0;
    s.fromStep[lane] = 0.0;
    const size_t line = row >= 0 ? static_cast<size_t>(row) : WalkGroupRows;
    for (int axis = 0; axis < 3; ++axis)
    {
        s.cell[axis][lane] = 0.0;
        s.step[axis][lane] = lines.step[axis][line];
        s.tPerCell[axis][lane] = lines.tPerCell[axis][line];
        s.motion[axis][lane] = lines.motion[axis][line];
    }
}

// The cells' distances (DistanceAt) for the lanes' cells; 0 outside the grid. The packed
// nibble is found with doubles, exact for every cell index.
template <class D>
hn::Vec<D> DistancesAt(D d, const PrunedGrid& grid, const hn::Vec<D>* cell, hn::Mask<D> live)
{
    const hn::RebindToUnsigned<D> du;
    const hn::RebindToSigned<D> di;
    const int64_t* size = grid.Size();
    const int64_t* bricks = grid.Bricks();
    const auto quarter = hn::Set(d, 0.25);
    auto inside = live;
    hn::Vec<D> brickOf[3], within[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        inside = hn::And(inside, hn::And(hn::Ge(cell[axis], hn::Zero(d)),
                                         hn::Lt(cell[axis], hn::Set(d, static_cast<double>(size[axis])))));
        brickOf[axis] = hn::Floor(hn::Mul(cell[axis], quarter));
        within[axis] = hn::Sub(cell[axis], hn::Mul(brickOf[axis], hn::Set(d, 4.0)));
    }
    const auto brick =
        hn::Add(hn::Mul(hn::Add(hn::Mul(brickOf[2], hn::Set(d, static_cast<double>(bricks[1]))), brickOf[1]),
                        hn::Set(d, static_cast<double>(bricks[0]))),
                brickOf[0]);
    const auto bit = hn::Add(
        hn::Add(hn::Mul(within[2], hn::Set(d, 16.0)), hn::Mul(within[1], hn::Set(d, 4.0))), within[0]);
    const auto pair = hn::Floor(hn::Mul(bit, hn::Set(d, 0.5)));
    const auto byte = hn::Add(hn::Mul(brick, hn::Set(d, 32.0)), pair);
    const auto word = hn::Floor(hn::Mul(byte, hn::Set(d, 0.125)));
    const auto shift = hn::Add(hn::Mul(hn::Sub(byte, hn::Mul(word, hn::Set(d, 8.0))), hn::Set(d, 8.0)),
                               hn::Mul(hn::Sub(bit, hn::Mul(pair, hn::Set(d, 2.0))), hn::Set(d, 4.0)));
    const auto index = hn::ConvertTo(di, hn::IfThenElseZero(inside, word));
    const auto words = hn::GatherIndex(du, reinterpret_cast<const uint64_t*>(grid.Distances()), index);
    const auto nibble = hn::And(
        words >> hn::BitCast(du, hn::ConvertTo(di, hn::IfThenElseZero(inside, shift))), hn::Set(du, 15));
    return hn::IfThenElseZero(inside, hn::ConvertTo(d, hn::BitCast(di, nibble)));
}

// Where each lane stands at t: its point and cell, its motion and time per cell, whether it
// walks at all and whether it leaves the frame's stop box.
template <class D> struct LanePlace
{
    hn::Vec<D> point[3], cell[3], motion[3], tPerCell[3], origin[3];
    hn::Mask<D> walking, leaves;
};

template <class D>
HWY_INLINE void Locate(D d, const GridFrame& frame, size_t at, const LaneState& s, hn::Vec<D> t,
                       LanePlace<D>& p)
{
    const auto zero = hn::Zero(d);
    // An idle lane moves along no axis.
    p.walking = hn::Or(
        hn::Ne(hn::Load(d, s.motion[0] + at), zero),
        hn::Or(hn::Ne(hn::Load(d, s.motion[1] + at), zero), hn::Ne(hn::Load(d, s.motion[2] + at), zero)));
    const auto fromStep = hn::Ne(hn::Load(d, s.fromStep + at), zero);
    p.leaves = hn::Not(p.walking);
    for (int axis = 0; axis < 3; ++axis)
    {
        p.origin[axis] = hn::Set(d, frame.origin[axis]);
        p.motion[axis] = hn::Load(d, s.motion[axis] + at);
        p.tPerCell[axis] = hn::Load(d, s.tPerCell[axis] + at);
        p.point[axis] = hn::Add(p.origin[axis], hn::Mul(t, hn::Load(d, s.step[axis] + at)));
        const auto low =
            hn::And(hn::Lt(p.point[axis], hn::Set(d, frame.stopLow[axis])), hn::Le(p.motion[axis], zero));
        const auto high =
            hn::And(hn::Gt(p.point[axis], hn::Set(d, frame.stopHigh[axis])), hn::Ge(p.motion[axis], zero));
        p.leaves = hn::Or(p.leaves, hn::Or(low, high));
        p.cell[axis] = hn::IfThenElse(fromStep, hn::Load(d, s.cell[axis] + at),
                                      hn::Floor(hn::Add(p.point[axis], hn::Set(d, 0.5))));
    }
}

// Where each live lane can go from its place: the exit of the empty cube around its cell
// (jumpable where the point lies inside that cube), and each axis's exit of the cell itself,
// latest the one the one-cell piece ends at.
template <class D> struct LaneExits
{
    hn::Vec<D> exit, latest, exits[3];
    hn::Mask<D> jumpable;
};

template <class D>
HWY_INLINE void ExitsOf(D d, const PrunedGrid& grid, const GridFrame& frame, const LanePlace<D>& p,
                        hn::Mask<D> live, LaneExits<D>& e)
{
    const auto zero = hn::Zero(d);
    const auto distance = DistancesAt(d, grid, p.cell, live);
    const auto half = hn::Sub(hn::Sub(distance, hn::Set(d, 0.5)), hn::Set(d, frame.margin));
    e.jumpable = hn::And(live, hn::Ge(distance, hn::Set(d, 2.0)));
    e.exit = zero;
    e.latest = hn::Set(d, -INFINITY);
    for (int axis = 0; axis < 3; ++axis)
    {
        e.jumpable = hn::And(e.jumpable, hn::Le(hn::Abs(hn::Sub(p.point[axis], p.cell[axis])), half));
        e.exit = hn::Max(
            e.exit, hn::Mul(hn::Sub(hn::Add(p.cell[axis], hn::Mul(p.motion[axis], half)), p.origin[axis]),
                            p.tPerCell[axis]));
        e.exits[axis] =
            hn::Mul(hn::Sub(hn::Add(p.cell[axis], hn::Mul(p.motion[axis], hn::Set(d, 0.5))), p.origin[axis]),
                    p.tPerCell[axis]);
        e.latest = hn::IfThenElse(hn::Ne(p.motion[axis], zero), hn::Max(e.latest, e.exits[axis]), e.latest);
    }
}

// One turn of every lane: a jump, or the piece to where the lane's cell ends (left in
// from, to and next for PieceHasWitness). Bits: lanes that end without a witness, lanes with
// a piece.
template <class D>
void Turn(D d, const PrunedGrid& grid, const GridFrame& frame, size_t at, LaneState& s, uint32_t& ended,
          uint32_t& pieces)
{
    const auto zero = hn::Zero(d);
    const auto t = hn::Load(d, s.t + at);
    LanePlace<D> p;
    Locate(d, frame, at, s, t, p);
    const auto live = hn::AndNot(p.leaves, p.walking);
    LaneExits<D> e;
    ExitsOf(d, grid, frame, p, live, e);
    const auto jump = hn::And(e.jumpable, hn::Lt(e.exit, t));
    const auto piece = hn::AndNot(jump, live);
    // std::clamp(latest, 0, t).
    const auto next =
        hn::IfThenElse(hn::Lt(e.latest, zero), zero, hn::IfThenElse(hn::Lt(t, e.latest), t, e.latest));
    for (int axis = 0; axis < 3; ++axis)
    {
        const auto crossed = hn::And(hn::Ne(p.motion[axis], zero), hn::Eq(e.exits[axis], e.latest));
        hn::Store(p.point[axis], d, s.from[axis] + at);
        hn::Store(hn::Add(p.origin[axis], hn::Mul(next, hn::Load(d, s.step[axis] + at))), d, s.to[axis] + at);
        hn::Store(
            hn::IfThenElse(hn::And(piece, crossed), hn::Add(p.cell[axis], p.motion[axis]), p.cell[axis]), d,
            s.cell[axis] + at);
    }
    hn::Store(next, d, s.next + at);
    hn::Store(hn::IfThenElse(jump, e.exit, hn::IfThenElse(piece, next, t)), d, s.t + at);
    hn::Store(hn::IfThenElseZero(piece, hn::Set(d, 1.0)), d, s.fromStep + at);
    const auto done = hn::Or(hn::And(p.walking, p.leaves), hn::And(jump, hn::Le(e.exit, zero)));
    uint8_t bits[8] = {};
    hn::StoreMaskBits(d, done, bits);
    ended |= static_cast<uint32_t>(bits[0]) << at;
    hn::StoreMaskBits(d, piece, bits);
    pieces |= static_cast<uint32_t>(bits[0]) << at;
}

void WalkGroupLanes(const WalkGroup& group, const GridFrame& frame, bool* found, uint64_t& tests)
{
    const hn::ScalableTag<double> d;
    const size_t lanes = 2 * hn::Lanes(d);
    GroupLines lines;
    LinesOf(d, group, lines);
    LaneState s;
    int32_t waiting = 0;
    size_t walking = 0;
    for (size_t lane = 0; lane < lanes; ++lane)
    {
        const int32_t row = static_cast<size_t>(waiting) < group.count ? waiting++ : -1;
        walking += row >= 0 ? 1 : 0;
        Take(group, lines, row, lane, s);
    }
    const auto finish = [&](size_t lane, bool witness)
    {
        found[s.row[lane]] = witness;
        const int32_t row = static_cast<size_t>(waiting) < group.count ? waiting++ : -1;
        walking -= row >= 0 ? 0 : 1;
        Take(group, lines, row, lane, s);
    };
    while (walking > 0)
    {
        uint32_t ended = 0, pieces = 0;
        Turn(d, *group.grid, frame, 0, s, ended, pieces);
        Turn(d, *group.grid, frame, lanes / 2, s, ended, pieces);
        for (uint32_t lanesLeft = ended; lanesLeft != 0; lanesLeft &= lanesLeft - 1)
            finish(static_cast<size_t>(__builtin_ctz(lanesLeft)), false);
        for (uint32_t lanesLeft = pieces; lanesLeft != 0; lanesLeft &= lanesLeft - 1)
        {
            const size_t lane = static_cast<size_t>(__builtin_ctz(lanesLeft));
            const int32_t row = s.row[lane];
            const WalkRay ray = {*group.grid,      group.origin,       group.halfSize,  group.record[row],
                                 group.voxel[row], group.inverse[row], group.entry[row]};
            const double from[3] = {s.from[0][lane], s.from[1][lane], s.from[2][lane]};
            const double to[3] = {s.to[0][lane], s.to[1][lane], s.to[2][lane]};
            if (PieceHasWitness(ray, frame, from, to, tests))
                finish(lane, true);
            else if (s.next[lane] <= 0.0)
                finish(lane, false);
        }
    }
}

size_t WalkLaneCount()
{
    return hn::Lanes(hn::ScalableTag<double>());
}

} // namespace HWY_NAMESPACE
} // namespace Tmpl
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Tmpl
{

HWY_EXPORT(WalkGroupLanes);
HWY_EXPORT(WalkLaneCount);

void WalkGroupInLanes(const WalkGroup& group, const GridFrame& frame, bool* found, uint64_t& tests)
{
    VOXEL_ASSERT(group.count <= WalkGroupRows, "at most one group of rows");
    if (HWY_DYNAMIC_DISPATCH(WalkLaneCount)() < 2)
    {
        for (size_t k = 0; k < group.count; ++k)
            found[k] = WalkFindsWitness({*group.grid, group.origin, group.halfSize, group.record[k],
                                         group.voxel[k], group.inverse[k], group.entry[k]},
                                        frame, tests);
        return;
    }
    HWY_DYNAMIC_DISPATCH(WalkGroupLanes)(group, frame, found, tests);
}

} // namespace Tmpl
#endif // HWY_ONCE
