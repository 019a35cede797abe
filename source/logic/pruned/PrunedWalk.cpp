// The walk of one row over the grid, from the row's own entry back to the origin, and why
// the boxes it tests include every box the rule could prefer to the row's own.
#include "logic/pruned/PrunedWalk.h"

#include <algorithm>
#include <cmath>

// Why the walk keeps the literal result, bit for bit.
//
// With finite box offsets and no NaN product every hit box has a finite entry, and the
// rule, seeded with the row's own entry Ti, ends on another box exactly when some box
// j != i is hit with entry < Ti, or = Ti and j > i (a witness): it ends on the last box of
// the smallest entry, and the own box is among the hit ones at Ti. So a row may test any
// set of boxes that holds every box hit at an entry <= Ti, and stop at the first witness.
//
// The line the float test measures is o + t r, r the exact reciprocal of the row's float
// inverse direction (r_a = 0 for an infinite component). Let box j be hit at entry T <= Ti.
// - Finite component a (the caller keeps |inverse| in [1/2, 2^64] and the frame every
//   offset below 2^60, so |r_a| <= 2 and no product overflows): T lies between the two
//   rounded products of axis a, since the entry is their maximum over the axes (or 0), the
//   exit their minimum (or FLT_MAX), and the entry does not exceed the exit. With u = 2^-24:
//   fl(c - h) is within u (|c| + h) of c - h, the offset fl(fl(c - h) - o) within u of its
//   exact difference, and each product within a relative u of the exact one (plus 2^-150
//   when subnormal). So o_a + T r_a lies in [c - h, c + h] grown by 3u (|c| + h) + 2u |o|
//   plus terms in u^2 and subnormal ones: less than 2^-22 (|c| + h + |o|) + 2^-120.
// - Infinite component a: the two products are infinite of opposite signs (no bound: o_a
//   lies inside the float slab, so within rounding of [c - h, c + h]), of one sign (a miss
//   on this axis: no NaN can clear it, since none occurs) or NaN for a zero offset. The
//   caller leaves rows with an infinite component on an axis where the origin lies within
//   the margin of a cell's face plane to the scan of every box; a box's face planes lie no
//   farther from its cell's than its centre from its cell's centre, which the margin covers,
//   so no offset on such an axis is zero.
// Every box lies within its cell (the one of its centre) grown by that distance, at most half
// a cell. So box j's cell, grown by the frame's margin (all of the above, with room for the
// doubles of the walk), meets the segment o + t r, 0 <= t <= Ti.
//
// The walk covers that segment from t = Ti down to 0, piece by piece:
// - next to occupied cells (distance 0 or 1), one cell at a time: every box of every occupied
//   cell whose grown cell meets the piece's bounding box is tested (the row's own cell too,
//   whose other boxes may tie with its own), so also the neighbours across the
//   faces, edges and corners the piece passes within the margin of (ties at shared faces
//   and edges are common: a walk that picks one cell at a corner crossing misses them);
// - from a cell at distance d >= 2 no occupied cell is within d - 1 cells, so the cube of
//   half width d - 1/2 around it, shrunk by the margin, meets no grown cell: the walk jumps
//   to where the segment leaves it;
// - it stops where the segment lies beyond every grown cell on an axis it moves away on:
//   a straight segment does not come back.
// Every candidate is decided by the literal slab test, so testing extra boxes changes
// nothing; the first witness ends the row. That is also why the row starts' face test and
// the cells the ray leaves its own through may be tried before the walk without any margin,
// and why leaving a box out of those tries costs time only: most hidden rows have their
// witness there, and a row they do not decide goes on to the walk or the scan.

namespace Tmpl
{

namespace
{

// One row's line in cell units: point(t) = origin + t step; tPerCell = 1 / step (0 where
// step is 0); motion = the sign of the coordinate's change as t falls.
struct WalkLine
{
    double origin[3];
    double step[3];
    double tPerCell[3];
    double motion[3];
};

// The rule's preference over the row's own box for every box of one cell.
// Record skip is left out (tested already).
inline __attribute__((always_inline)) bool CellHasWitness(const WalkRay& ray, RecordRange cell, uint32_t skip,
                                                          uint64_t& tests)
{
    const BoxRecord* records = ray.grid.Records();
    for (uint32_t r = cell.first; r < cell.end; ++r)
    {
        const BoxRecord& box = records[r];
        if (box.index == ray.voxel || r == skip)
            continue;
        ++tests;
        const SlabSpan span =
            SlabTest(OffsetsOf({box.x, box.y, box.z}, ray.halfSize, ray.origin), ray.inverse);
        if (span.Hit() && (span.entry < ray.entry || (span.entry == ray.entry && box.index > ray.voxel)))
            return true;
    }
    return false;
}

// floor and ceil for the walk's coordinates (well inside the int64 range), without a call.
int64_t Floor(double value)
{
    const int64_t truncated = static_cast<int64_t>(value);
    return truncated - (static_cast<double>(truncated) > value ? 1 : 0);
}

int64_t Ceil(double value)
{
    const int64_t truncated = static_cast<int64_t>(value);
    return truncated + (static_cast<double>(truncated) < value ? 1 : 0);
}

// The occupied cells whose grown cells meet the box spanned by points from and to.
bool PieceHasWitness(const WalkRay& ray, const GridFrame& frame, const double* from, const double* to,
                     uint64_t& tests)
{
    const int64_t* size = ray.grid.Size();
    int64_t first[3], last[3];
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
    {
        const double low = std::min(from[axis], to[axis]) - 0.5 - frame.margin;
        const double high = std::max(from[axis], to[axis]) + 0.5 + frame.margin;
        first[axis] = std::max<int64_t>(Ceil(low), PrunedGrid::Padding);
        last[axis] = std::min<int64_t>(Floor(high), size[axis] - PrunedGrid::Padding - 1);
        if (first[axis] > last[axis])
            return false;
    }
    return ray.grid.AnyCellIn(first, last,
                              [&](RecordRange cell) { return CellHasWitness(ray, cell, UINT32_MAX, tests); });
}

// Whether the rest of the segment (t falling) lies beyond every grown cell.
bool LeavesTheGrid(const GridFrame& frame, const WalkLine& line, const double* point)
{
    bool leaves = false;
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
        leaves = leaves | ((point[axis] < frame.stopLow[axis]) & (line.motion[axis] <= 0.0)) |
                 ((point[axis] > frame.stopHigh[axis]) & (line.motion[axis] >= 0.0));
    return leaves;
}

void PointAt(const WalkLine& line, double t, double* point)
{
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
        point[axis] = line.origin[axis] + t * line.step[axis];
}

// Where the segment leaves the cube of half width half (cell units) around cell, t falling,
// on each axis (0 on an axis it does not move along).
void CubeExits(const WalkLine& line, const int64_t* cell, double half, double* exits)
{
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
        exits[axis] = (static_cast<double>(cell[axis]) + line.motion[axis] * half - line.origin[axis]) *
                      line.tPerCell[axis];
}

// Whether point lies in cell, up to the doubles' rounding.
bool InCell(const double* point, const int64_t* cell)
{
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(point[axis] - static_cast<double>(cell[axis])) > 0.5 + 1e-3)
            return false;
    return true;
}

WalkLine LineOf(const GridFrame& frame, const Vec3& inverse, double spacing)
{
    WalkLine line;
    const float components[3] = {inverse.x, inverse.y, inverse.z};
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
    {
        line.origin[axis] = frame.origin[axis];
        const bool still = std::isinf(components[axis]);
        line.tPerCell[axis] = still ? 0.0 : static_cast<double>(components[axis]) * spacing;
        line.step[axis] = still ? 0.0 : 1.0 / line.tPerCell[axis];
        line.motion[axis] = line.step[axis] > 0.0 ? -1.0 : line.step[axis] < 0.0 ? 1.0 : 0.0;
    }
    return line;
}

} // namespace

bool NeighbourIsWitness(const WalkRay& ray, uint64_t& tests)
{
    // The cells one step towards the origin on each axis (none along an infinite component),
    // the own cell included: the block of up to 2 x 2 x 2 cells the ray leaves through.
    const float components[3] = {ray.inverse.x, ray.inverse.y, ray.inverse.z};
    const uint32_t own = ray.grid.CellOfRecord(ray.record);
    int64_t first[3], last[3];
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
    {
        const int64_t step = std::isinf(components[axis]) ? 0 : components[axis] > 0.0f ? -1 : 1;
        const int64_t cell = PrunedGrid::CellAxis(own, axis);
        first[axis] = std::min(cell, cell + step);
        last[axis] = std::max(cell, cell + step);
    }
    // The row starts tested the first box across the face of the axis the ray runs most along
    // (FaceSlot in PrunedRowLanes.cpp picks it the same way): not again.
    const float x = std::fabs(components[0]), y = std::fabs(components[1]), z = std::fabs(components[2]);
    const int main = x <= y && x <= z ? 0 : y <= z ? 1 : 2;
    const int side = components[main] > 0.0f ? 0 : 1;
    const int16_t faceStep = ray.grid.FaceSteps()[6 * ray.record + 2 * main + side];
    const uint32_t tested = faceStep != 0 ? ray.record + faceStep : UINT32_MAX;
    // The cells next to a row's own are mostly occupied: brick by brick.
    return ray.grid.AnyCellInBricks(
        first, last, [&](RecordRange cell) { return CellHasWitness(ray, cell, tested, tests); });
}

bool WalkFindsWitness(const WalkRay& ray, const GridFrame& frame, uint64_t& tests)
{
    const PrunedGrid& grid = ray.grid;
    const WalkLine line = LineOf(frame, ray.inverse, grid.Spacing());
    double t = ray.entry;
    int64_t cell[3];
    bool tracked = false;
    for (;;)
    {
        double point[3];
        PointAt(line, t, point);
        if (LeavesTheGrid(frame, line, point))
            return false;
        if (!tracked)
#pragma GCC unroll 3
            for (int axis = 0; axis < 3; ++axis)
                cell[axis] = Floor(point[axis] + 0.5);
        const uint8_t distance = grid.DistanceAt(cell[0], cell[1], cell[2]);
        double exits[3];
        if (distance >= 2 && (!tracked || InCell(point, cell)))
        {
            CubeExits(line, cell, distance - 0.5 - frame.margin, exits);
            const double exit = std::max({exits[0], exits[1], exits[2], 0.0});
            if (exit < t)
            {
                if (exit <= 0.0)
                    return false;
                t = exit;
                tracked = false;
                continue;
            }
        }
        // One cell: the piece to where it leaves the cell, t falling.
        CubeExits(line, cell, 0.5, exits);
        double latest = -INFINITY;
#pragma GCC unroll 3
        for (int axis = 0; axis < 3; ++axis)
            if (line.motion[axis] != 0.0)
                latest = std::max(latest, exits[axis]);
        const double next = std::clamp(latest, 0.0, t);
        double nextPoint[3];
        PointAt(line, next, nextPoint);
        if (PieceHasWitness(ray, frame, point, nextPoint, tests))
            return true;
        if (next <= 0.0)
            return false;
#pragma GCC unroll 3
        for (int axis = 0; axis < 3; ++axis)
            if (line.motion[axis] != 0.0 && exits[axis] == latest)
                cell[axis] += static_cast<int64_t>(line.motion[axis]);
        t = next;
        tracked = true;
    }
}

} // namespace Tmpl
