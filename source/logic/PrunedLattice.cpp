// The lattice grid of the pruned design: which cell every voxel takes, and the separable
// Chebyshev distance transform (one envelope pass per axis) that lets walks cross empty space.
#include "logic/PrunedLattice.h"

#include <algorithm>
#include <cmath>

namespace Tmpl
{

namespace
{

// A centre may sit this far (in spacings) from its lattice point: the grown boxes then
// still reach no further than the face neighbours of their cells.
constexpr double MaxDeviation = 0.25;

// out[u] = min over i of max(|u - i|, in[i]) for one line of count cells: the lower
// envelope of the flat-bottomed cones max(|u - i|, in[i]) (Meijster, Roerdink and
// Hesselink's linear scan with the chessboard separator). site and start hold the envelope.
inline int32_t Cone(const int32_t* in, int32_t u, int32_t i)
{
    const int32_t reach = u > i ? u - i : i - u;
    return reach > in[i] ? reach : in[i];
}

inline int32_t ChessboardSeparator(int32_t i, int32_t u, int32_t inI, int32_t inU)
{
    const int32_t middle = (i + u) >> 1;
    return inI <= inU ? std::max(i + inU, middle) : std::min(u - inI, middle);
}

void ChessboardLine(const int32_t* in, int32_t* out, int32_t count, int32_t* site, int32_t* start)
{
    int32_t top = 0;
    site[0] = 0;
    start[0] = 0;
    for (int32_t u = 1; u < count; ++u)
    {
        while (top >= 0 && Cone(in, start[top], site[top]) > Cone(in, start[top], u))
            --top;
        if (top < 0)
        {
            top = 0;
            site[0] = u;
            continue;
        }
        const int32_t from = 1 + ChessboardSeparator(site[top], u, in[site[top]], in[u]);
        if (from < count)
        {
            ++top;
            site[top] = u;
            start[top] = from;
        }
    }
    for (int32_t u = count - 1; u >= 0; --u)
    {
        out[u] = Cone(in, u, site[top]);
        if (u == start[top])
            --top;
    }
}

} // namespace

// A lattice point on one axis: the first coordinate, moved to the middle of every
// coordinate's offset from its nearest lattice point, so that jittered scenes stay near.
// False for a coordinate that is not finite or too many spacings away.
bool PrunedLattice::CentreTheLattice(const float* coordinates, uint64_t count, double& reference) const
{
    reference = coordinates[0];
    double lowOffset = 0.0, highOffset = 0.0;
    for (uint64_t k = 0; k < count; ++k)
    {
        const double coordinate = coordinates[k];
        const double steps = (coordinate - reference) / spacing;
        if (!std::isfinite(coordinate) || !(std::fabs(steps) < 1e9))
            return false;
        const double offset = coordinate - (reference + std::nearbyint(steps) * spacing);
        lowOffset = std::min(lowOffset, offset);
        highOffset = std::max(highOffset, offset);
    }
    reference += 0.5 * (lowOffset + highOffset);
    return true;
}

bool PrunedLattice::Build(const float* x, const float* y, const float* z, uint64_t count, float voxelHalfSize)
{
    valid = false;
    if (count == 0 || count > INT32_MAX || !(voxelHalfSize > 0.0f) || !std::isfinite(voxelHalfSize))
        return false;
    halfSize = voxelHalfSize;
    spacing = 2.0 * static_cast<double>(voxelHalfSize);
    const float* const columns[3] = {x, y, z};
    int64_t lowest[3], highest[3];
    double reference[3];
    largestCoordinate = 0.0;
    largestDeviation = 0.0;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!CentreTheLattice(columns[axis], count, reference[axis]))
            return false;
        lowest[axis] = INT64_MAX;
        highest[axis] = INT64_MIN;
        for (uint64_t k = 0; k < count; ++k)
        {
            const double coordinate = columns[axis][k];
            const double cell = std::nearbyint((coordinate - reference[axis]) / spacing);
            largestDeviation =
                std::max(largestDeviation, std::fabs(coordinate - (reference[axis] + cell * spacing)));
            largestCoordinate = std::max(largestCoordinate, std::fabs(coordinate));
            lowest[axis] = std::min(lowest[axis], static_cast<int64_t>(cell));
            highest[axis] = std::max(highest[axis], static_cast<int64_t>(cell));
        }
    }
    if (largestDeviation > MaxDeviation * spacing)
        return false;
    uint64_t cells = 1;
    for (int axis = 0; axis < 3; ++axis)
    {
        size[axis] = highest[axis] - lowest[axis] + 1 + 2 * Padding;
        cells *= static_cast<uint64_t>(size[axis]);
        if (cells > MaxCells)
            return false;
        base[axis] = reference[axis] + static_cast<double>(lowest[axis] - Padding) * spacing;
    }
    if (!PlaceVoxels(columns, count))
        return false;
    FillFaceNeighbours();
    FillDistances();
    valid = true;
    return true;
}

// Every voxel into its cell; false when two share one.
bool PrunedLattice::PlaceVoxels(const float* const* columns, uint64_t count)
{
    voxelOfCell.assign(static_cast<size_t>(size[0] * size[1] * size[2]), -1);
    cellOfVoxel.resize(count);
    for (uint64_t k = 0; k < count; ++k)
    {
        int64_t cell[3];
        for (int axis = 0; axis < 3; ++axis)
            cell[axis] = CellOf((columns[axis][k] - base[axis]) / spacing);
        const size_t index = Index(cell[0], cell[1], cell[2]);
        if (voxelOfCell[index] >= 0)
            return false;
        voxelOfCell[index] = static_cast<int32_t>(k);
        cellOfVoxel[k] = static_cast<uint32_t>(index);
    }
    return true;
}

void PrunedLattice::FillFaceNeighbours()
{
    faceNeighbours.resize(cellOfVoxel.size() * 6);
    for (size_t k = 0; k < cellOfVoxel.size(); ++k)
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side)
            {
                const int64_t cell = cellOfVoxel[k] + (side == 0 ? -Stride(axis) : Stride(axis));
                faceNeighbours[6 * k + 2 * axis + side] = voxelOfCell[static_cast<size_t>(cell)];
            }
}

// Chessboard distances, axis by axis: along x the distance to the nearest occupied cell of
// the row, then along y and along z the envelope of the previous axis's distances. Every
// value is capped at 255 on the way, which caps the result the same way (min with a
// constant distributes over max and min).
void PrunedLattice::FillDistances()
{
    const size_t cells = voxelOfCell.size();
    distance.resize(cells);
    const int64_t longest = std::max({size[0], size[1], size[2]});
    for (std::vector<int32_t>* line : {&lineIn, &lineOut, &envelopeSite, &envelopeStart})
        line->resize(static_cast<size_t>(longest));
    for (int64_t row = 0; row < size[1] * size[2]; ++row)
        RowDistances(row * size[0]);
    for (int64_t z = 0; z < size[2]; ++z)
        for (int64_t x = 0; x < size[0]; ++x)
            EnvelopeAlong(z * size[0] * size[1] + x, size[1], size[0]);
    for (int64_t y = 0; y < size[1]; ++y)
        for (int64_t x = 0; x < size[0]; ++x)
            EnvelopeAlong(y * size[0] + x, size[2], size[0] * size[1]);
}

// Along one row of x: the distance to the nearest occupied cell before and after.
void PrunedLattice::RowDistances(int64_t first)
{
    uint8_t* row = distance.data() + first;
    const int32_t* voxels = voxelOfCell.data() + first;
    int32_t before = 255;
    for (int64_t x = 0; x < size[0]; ++x)
    {
        before = voxels[x] >= 0 ? 0 : std::min(before + 1, 255);
        row[x] = static_cast<uint8_t>(before);
    }
    int32_t after = 255;
    for (int64_t x = size[0] - 1; x >= 0; --x)
    {
        after = voxels[x] >= 0 ? 0 : std::min(after + 1, 255);
        row[x] = static_cast<uint8_t>(std::min<int32_t>(row[x], after));
    }
}

// The envelope along the line of length cells from first, stride apart.
void PrunedLattice::EnvelopeAlong(int64_t first, int64_t length, int64_t stride)
{
    uint8_t* cell = distance.data() + first;
    for (int64_t u = 0; u < length; ++u)
        lineIn[u] = cell[u * stride];
    ChessboardLine(lineIn.data(), lineOut.data(), static_cast<int32_t>(length), envelopeSite.data(),
                   envelopeStart.data());
    for (int64_t u = 0; u < length; ++u)
        cell[u * stride] = static_cast<uint8_t>(std::min(lineOut[u], 255));
}

bool PrunedLattice::Frame(const Vec3& origin, LatticeFrame& frame) const
{
    const float o[3] = {origin.x, origin.y, origin.z};
    double reach = 0.0;
    for (float coordinate : o)
    {
        if (!std::isfinite(coordinate))
            return false;
        reach = std::max(reach, std::fabs(static_cast<double>(coordinate)));
    }
    // Float rounding of the offsets and products (below 2^-22 of the magnitudes involved, see
    // PrunedWalk.cpp), the centres' distance from their lattice points, the doubles of the
    // walk, and subnormal products.
    const double extent = spacing * static_cast<double>(std::max({size[0], size[1], size[2]}));
    const double world = 0x1p-22 * (largestCoordinate + halfSize + reach) + largestDeviation +
                         0x1p-40 * (largestCoordinate + reach + extent) + 0x1p-120;
    frame.margin = world / spacing + 1e-6;
    // Offsets below 2^60 keep every product with an inverse component below 2^64 finite.
    if (!(frame.margin <= MaxMargin) || !(largestCoordinate + halfSize + reach <= 0x1p60))
        return false;
    for (int axis = 0; axis < 3; ++axis)
    {
        frame.origin[axis] = (o[axis] - base[axis]) / spacing;
        const double fraction = frame.origin[axis] - std::floor(frame.origin[axis]);
        frame.nearPlane[axis] = std::fabs(fraction - 0.5) <= frame.margin;
        frame.stopLow[axis] = static_cast<double>(Padding) - 0.5 - frame.margin;
        frame.stopHigh[axis] = static_cast<double>(size[axis] - Padding - 1) + 0.5 + frame.margin;
    }
    return true;
}

} // namespace Tmpl
