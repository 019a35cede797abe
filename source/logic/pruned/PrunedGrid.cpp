// The pruned design's grid: which cell every box takes, the records in cell order with
// their bricks, and the separable Chebyshev distance transform (one envelope pass per axis)
// that lets walks cross empty space.
#include "logic/pruned/PrunedGrid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Tmpl
{

namespace
{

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

// A cell centre on one axis: the first coordinate, moved to the middle of the range of every
// coordinate's offset from its nearest lattice point. A lattice scene keeps its centres on
// their cells' centres; one jittered by f half sizes keeps them within f / 2 cells, which
// past f = 0.5 nears half a cell (the margin is 0.5 cells at f = 0.9): the margin grows with
// it, and from far away the walk gives way to the neighbours and the scan. False for a
// coordinate that is not finite or too many cells away.
bool PrunedGrid::CentreTheGrid(const float* coordinates, uint64_t count, double& reference) const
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

bool PrunedGrid::Build(const float* x, const float* y, const float* z, uint64_t count, float voxelHalfSize)
{
    valid = false;
    recordCount = 0;
    if (count == 0 || count > INT32_MAX || !(voxelHalfSize > 0.0f) || !std::isfinite(voxelHalfSize))
        return false;
    halfSize = voxelHalfSize;
    spacing = 2.0 * static_cast<double>(voxelHalfSize);
    const float* const columns[3] = {x, y, z};
    int64_t lowest[3], highest[3];
    double reference[3];
    largestCoordinate = 0.0;
    largestDeviation = 0.0;
    cellOfVoxel.resize(3 * count);
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!CentreTheGrid(columns[axis], count, reference[axis]))
            return false;
        lowest[axis] = INT64_MAX;
        highest[axis] = INT64_MIN;
        // Each box's cell, rounded once: the grid's extent and the box's place both use it.
        for (uint64_t k = 0; k < count; ++k)
        {
            const double coordinate = columns[axis][k];
            const int64_t cell = CellOf((coordinate - reference[axis]) / spacing);
            cellOfVoxel[3 * k + axis] = cell;
            largestCoordinate = std::max(largestCoordinate, std::fabs(coordinate));
            largestDeviation =
                std::max(largestDeviation,
                         std::fabs(coordinate - (reference[axis] + static_cast<double>(cell) * spacing)));
            lowest[axis] = std::min(lowest[axis], cell);
            highest[axis] = std::max(highest[axis], cell);
        }
    }
    uint64_t cells = 1;
    for (int axis = 0; axis < 3; ++axis)
    {
        size[axis] = highest[axis] - lowest[axis] + 1 + 2 * Padding;
        cells *= static_cast<uint64_t>(size[axis]);
        if (size[axis] > MaxCellsPerAxis || cells > MaxCells)
            return false;
        bricks[axis] = (size[axis] + 3) / 4;
        base[axis] = reference[axis] + static_cast<double>(lowest[axis] - Padding) * spacing;
    }
    for (uint64_t k = 0; k < count; ++k)
        for (int axis = 0; axis < 3; ++axis)
            cellOfVoxel[3 * k + axis] += Padding - lowest[axis];
    PlaceRecords(columns, count);
    FillFaceSteps();
    FillDistances();
    PackDistances();
    valid = true;
    return true;
}

// Every box into the cell of its centre, the records sorted by brick, then cell within the
// brick, then index; the bricks' occupancy and first records.
void PrunedGrid::PlaceRecords(const float* const* columns, uint64_t count)
{
    const size_t brickCount = static_cast<size_t>(bricks[0] * bricks[1] * bricks[2]);
    std::vector<uint64_t> order(count);
    cellOfRecord.resize(count);
    keyOfVoxel.resize(count);
    for (uint64_t k = 0; k < count; ++k)
    {
        const int64_t* cell = cellOfVoxel.data() + 3 * k;
        const uint64_t key = BrickOf(cell[0], cell[1], cell[2]) * 64 + BitOf(cell[0], cell[1], cell[2]);
        order[k] = key << 32 | k;
        keyOfVoxel[k] = static_cast<uint32_t>(cell[0] | cell[1] << 10 | cell[2] << 20);
    }
    std::sort(order.begin(), order.end());
    records.resize(count + RecordPadding);
    std::fill(records.begin() + static_cast<std::ptrdiff_t>(count), records.end(),
              BoxRecord{0.0f, 0.0f, 0.0f, -1});
    occupancy.assign(brickCount, 0);
    brickFirst.assign(brickCount, 0);
    cellStarts.clear();
    for (uint64_t r = 0; r < count; ++r)
    {
        const uint32_t k = static_cast<uint32_t>(order[r]);
        records[r] = {columns[0][k], columns[1][k], columns[2][k], static_cast<int32_t>(k)};
        cellOfRecord[r] = keyOfVoxel[k];
    }
    // Bricks in order: the first record of each, and the cell starts where a cell is shared.
    uint64_t r = 0;
    for (size_t brick = 0; brick < brickCount; ++brick)
    {
        brickFirst[brick] = static_cast<uint32_t>(r);
        const uint64_t brickBegin = r;
        bool shared = false;
        while (r < count && order[r] >> 38 == brick)
        {
            const uint64_t bit = order[r] >> 32 & 63;
            shared = shared || (occupancy[brick] >> bit & 1) != 0;
            occupancy[brick] |= uint64_t{1} << bit;
            ++r;
        }
        if (!shared)
            continue;
        brickFirst[brick] = static_cast<uint32_t>(cellStarts.size()) | SharedCells;
        for (uint64_t s = brickBegin; s < r; ++s)
            if (s == brickBegin || order[s] >> 32 != order[s - 1] >> 32)
                cellStarts.push_back(static_cast<uint32_t>(s));
        cellStarts.push_back(static_cast<uint32_t>(r));
    }
    recordCount = count;
}

void PrunedGrid::FillFaceSteps()
{
    // Read a vector of rows at a time, two bytes beyond the last entry too.
    faceSteps.assign(6 * (recordCount + RecordPadding) + 2, 0);
    for (uint64_t r = 0; r < recordCount; ++r)
    {
        const int64_t cell[3] = {CellAxis(cellOfRecord[r], 0), CellAxis(cellOfRecord[r], 1),
                                 CellAxis(cellOfRecord[r], 2)};
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side)
            {
                int64_t at[3] = {cell[0], cell[1], cell[2]};
                at[axis] += side == 0 ? -1 : 1;
                const RecordRange range = RecordsAt(at[0], at[1], at[2]);
                const int64_t step = static_cast<int64_t>(range.first) - static_cast<int64_t>(r);
                if (range.end > range.first && step >= INT16_MIN && step <= INT16_MAX)
                    faceSteps[6 * r + 2 * axis + side] = static_cast<int16_t>(step);
            }
    }
}

// Chessboard distances, axis by axis on a dense grid: along x the distance to the nearest
// occupied cell of the row, then along y and along z the envelope of the previous axis's
// distances. Every value is capped at MaxDistance on the way, which caps the result the
// same way (min with a constant distributes over max and min).
void PrunedGrid::FillDistances()
{
    dense.assign(static_cast<size_t>(size[0] * size[1] * size[2]), MaxDistance);
    for (uint64_t r = 0; r < recordCount; ++r)
        dense[Dense(CellAxis(cellOfRecord[r], 0), CellAxis(cellOfRecord[r], 1),
                    CellAxis(cellOfRecord[r], 2))] = 0;
    occupiedBits.assign(dense.size() / 8 + 16, 0);
    for (size_t cell = 0; cell < dense.size(); ++cell)
        occupiedBits[cell / 8] |= static_cast<uint8_t>((dense[cell] == 0 ? 1 : 0) << (cell % 8));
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
void PrunedGrid::RowDistances(int64_t first)
{
    uint8_t* row = dense.data() + first;
    int32_t before = MaxDistance;
    for (int64_t x = 0; x < size[0]; ++x)
    {
        before = row[x] == 0 ? 0 : std::min<int32_t>(before + 1, MaxDistance);
        row[x] = static_cast<uint8_t>(before);
    }
    int32_t after = MaxDistance;
    for (int64_t x = size[0] - 1; x >= 0; --x)
    {
        after = row[x] == 0 ? 0 : std::min<int32_t>(after + 1, MaxDistance);
        row[x] = static_cast<uint8_t>(std::min<int32_t>(row[x], after));
    }
}

// The envelope along the line of length cells from first, stride apart.
void PrunedGrid::EnvelopeAlong(int64_t first, int64_t length, int64_t stride)
{
    uint8_t* cell = dense.data() + first;
    bool open = true;
    for (int64_t u = 0; u < length; ++u)
    {
        lineIn[u] = cell[u * stride];
        open = open && lineIn[u] == MaxDistance;
    }
    // A line with no occupied cell within reach stays as it is.
    if (open)
        return;
    ChessboardLine(lineIn.data(), lineOut.data(), static_cast<int32_t>(length), envelopeSite.data(),
                   envelopeStart.data());
    for (int64_t u = 0; u < length; ++u)
        cell[u * stride] = static_cast<uint8_t>(std::min<int32_t>(lineOut[u], MaxDistance));
}

// The dense distances into four bits per cell, brick by brick (cells past the grid's edge 0).
void PrunedGrid::PackDistances()
{
    distances.assign(occupancy.size() * 32, 0);
    for (int64_t z = 0; z < size[2]; ++z)
        for (int64_t y = 0; y < size[1]; ++y)
        {
            const uint8_t* row = dense.data() + Dense(0, y, z);
            uint8_t* bricksOfRow = distances.data() + BrickOf(0, y, z) * 32;
            const uint32_t rowBits = BitOf(0, y, z);
            for (int64_t x = 0; x < size[0]; ++x)
            {
                const uint32_t bit = rowBits | static_cast<uint32_t>(x & 3);
                bricksOfRow[(x >> 2) * 32 + bit / 2] |= static_cast<uint8_t>(row[x] << (bit % 2 * 4));
            }
        }
}

bool PrunedGrid::Frame(const Vec3& origin, GridFrame& frame) const
{
    if (!valid)
        return false;
    const float o[3] = {origin.x, origin.y, origin.z};
    double reach = 0.0;
    for (float coordinate : o)
    {
        if (!std::isfinite(coordinate))
            return false;
        reach = std::max(reach, std::fabs(static_cast<double>(coordinate)));
    }
    // Float rounding of the offsets and products (below 2^-22 of the magnitudes involved, see
    // docs/architecture.md), the centres' distance from their cells' centres, the doubles of the
    // walk, and subnormal products.
    const double extent = spacing * static_cast<double>(std::max({size[0], size[1], size[2]}));
    const double world = 0x1p-22 * (largestCoordinate + halfSize + reach) + largestDeviation +
                         0x1p-40 * (largestCoordinate + reach + extent) + 0x1p-120;
    frame.margin = world / spacing + 1e-6;
    // Offsets below 2^60 keep every product with an inverse component below 2^64 finite.
    if (!(frame.margin <= MaxMargin) || !(largestCoordinate + halfSize + reach <= 0x1p60))
        return false;
    double distance = 0.0, diagonal = 0.0;
    for (int axis = 0; axis < 3; ++axis)
    {
        const double offset = (o[axis] - base[axis]) / spacing - 0.5 * static_cast<double>(size[axis] - 1);
        distance += offset * offset;
        diagonal += static_cast<double>(size[axis] * size[axis]);
    }
    frame.diagonals = std::sqrt(distance / diagonal);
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

namespace
{

template <class T> uint64_t ReadLines(const std::vector<T>& array)
{
    constexpr size_t Step = 64 / sizeof(T);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(array.data());
    uint64_t sum = 0;
    for (size_t k = 0; k < array.size(); k += Step)
        sum += bytes[k * sizeof(T)];
    return sum;
}

} // namespace

uint64_t PrunedGrid::ReadAhead() const
{
    return ReadLines(records) + ReadLines(faceSteps) + ReadLines(occupancy) + ReadLines(brickFirst) +
           ReadLines(cellStarts) + ReadLines(distances) + ReadLines(occupiedBits) + ReadLines(cellOfRecord);
}

} // namespace Tmpl
