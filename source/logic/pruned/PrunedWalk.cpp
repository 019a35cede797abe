// The walk of one row over the grid, from the row's own entry back to the origin, and why
// the boxes it tests include every box the rule could prefer to the row's own.
#include "logic/pruned/PrunedWalk.h"

#include "base/Assert.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Why the walk keeps the literal result, bit for bit, is argued step by step in
// docs/architecture.md ("Why the margin keeps the result exact"): every box the rule could
// prefer to the row's own lies in a cell that, grown by the frame's margin, meets the ray's
// segment from the origin to the row's entry, and the walk tests every such cell.

namespace Tmpl
{

namespace
{

// One row's line in cell units: point(t) = origin + t step; tPerCell = 1 / step (0 where
// step is 0, along an infinite inverse component); motion = the sign of the coordinate's
// change as t falls.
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
    VOXEL_ASSERT(std::fabs(value) < 0x1p62, "a coordinate well inside the int64 range");
    const int64_t truncated = static_cast<int64_t>(value);
    return truncated - (static_cast<double>(truncated) > value ? 1 : 0);
}

int64_t Ceil(double value)
{
    VOXEL_ASSERT(std::fabs(value) < 0x1p62, "a coordinate well inside the int64 range");
    const int64_t truncated = static_cast<int64_t>(value);
    return truncated + (static_cast<double>(truncated) < value ? 1 : 0);
}

} // namespace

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

namespace
{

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

// Whether point lies in the cube of half width half around cell.
bool InCube(const double* point, const int64_t* cell, double half)
{
    bool inside = true;
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
        inside = inside & (std::fabs(point[axis] - static_cast<double>(cell[axis])) <= half);
    return inside;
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
    VOXEL_ASSERT(ray.entry >= 0.0f && ray.entry <= FLT_MAX, "a row whose own box is hit within FLT_MAX");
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

namespace
{

// Where the walk may jump to from point in cell: the exit of the empty cube around the cell,
// or infinity when the cell has no empty cube the point lies in.
double EmptyCubeExit(const WalkLine& line, const GridFrame& frame, const double point[3],
                     const int64_t cell[3], uint8_t distance)
{
    const double half = distance - 0.5 - frame.margin;
    // A jump needs the point inside the empty cube it crosses, which holds the cell with
    // room to spare (MaxMargin): a point on the cell's face up to rounding is.
    if (distance < 2 || !InCube(point, cell, half))
        return INFINITY;
    double exits[3];
    CubeExits(line, cell, half, exits);
    return std::max({exits[0], exits[1], exits[2], 0.0});
}

// The end of the one-cell piece from t: where the ray leaves the cell, t falling, at least 0.
// exits holds each axis's exit and latest the one the piece ends at.
double CellPieceEnd(const WalkLine& line, const int64_t cell[3], double t, double exits[3], double& latest)
{
    CubeExits(line, cell, 0.5, exits);
    latest = -INFINITY;
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
        if (line.motion[axis] != 0.0)
            latest = std::max(latest, exits[axis]);
    return std::clamp(latest, 0.0, t);
}

// The cell across the faces the one-cell piece left through.
void StepAcross(const WalkLine& line, const double exits[3], double latest, int64_t cell[3])
{
#pragma GCC unroll 3
    for (int axis = 0; axis < 3; ++axis)
        if (line.motion[axis] != 0.0 && exits[axis] == latest)
            cell[axis] += static_cast<int64_t>(line.motion[axis]);
}

} // namespace

bool WalkFindsWitness(const WalkRay& ray, const GridFrame& frame, uint64_t& tests)
{
    VOXEL_ASSERT(ray.entry >= 0.0f && ray.entry <= FLT_MAX, "a row whose own box is hit within FLT_MAX");
    VOXEL_ASSERT(frame.margin <= PrunedGrid::MaxMargin, "a frame the grid gave");
    const PrunedGrid& grid = ray.grid;
    const WalkLine line = LineOf(frame, ray.inverse, grid.Spacing());
    double t = ray.entry;
    int64_t cell[3];
    // After a one-cell piece the cell is the neighbour across the face the piece left
    // through, not the cell of the point: the point lies on that face, where rounding may
    // give the cell just left, and the walk would not move on.
    bool cellFromStep = false;
    for (;;)
    {
        double point[3];
        PointAt(line, t, point);
        if (LeavesTheGrid(frame, line, point))
            return false;
        if (!cellFromStep)
#pragma GCC unroll 3
            for (int axis = 0; axis < 3; ++axis)
                cell[axis] = Floor(point[axis] + 0.5);
        const double exit =
            EmptyCubeExit(line, frame, point, cell, grid.DistanceAt(cell[0], cell[1], cell[2]));
        if (exit < t)
        {
            if (exit <= 0.0)
                return false;
            t = exit;
            cellFromStep = false;
            continue;
        }
        double exits[3];
        double latest;
        const double next = CellPieceEnd(line, cell, t, exits, latest);
        double nextPoint[3];
        PointAt(line, next, nextPoint);
        if (PieceHasWitness(ray, frame, point, nextPoint, tests))
            return true;
        if (next <= 0.0)
            return false;
        StepAcross(line, exits, latest, cell);
        t = next;
        cellFromStep = true;
    }
}

} // namespace Tmpl
