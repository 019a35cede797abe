// The pruned design's one structure for every scene: cells twice the half size wide, each box
// in the cell of its centre (a cell may hold several), laid out to stay in cache: one
// occupancy word and a record offset per 4 x 4 x 4 brick, a 4-bit Chebyshev distance per cell,
// and the boxes as 16-byte records in cell order. Built by Initialize, read by Updates.
#pragma once

#include "base/Assert.h"
#include "logic/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Tmpl
{

// One box: its centre and its voxel index.
struct alignas(16) BoxRecord
{
    float x, y, z;
    int32_t index;
};

// The records of one cell: first to end - 1.
struct RecordRange
{
    uint32_t first;
    uint32_t end;
};

// What a walk needs for one origin, in cell units (cell k spans k - 1/2 to k + 1/2 on
// each axis): the origin, the margin every box grows by (docs/architecture.md argues it),
// the origin's distance from the grid's centre in grid diagonals, whether the origin is
// within the margin of a face plane, and the coordinates beyond which no grown box lies.
struct GridFrame
{
    double origin[3];
    double margin;
    double diagonals;
    bool nearPlane[3];
    double stopLow[3];
    double stopHigh[3];
};

class PrunedGrid
{
public:
    // Empty cells around the occupied ones, so that every neighbour is in the grid.
    static constexpr int64_t Padding = 1;
    // The largest margin a frame may have: a jump leaves from a cell at distance 2 or more,
    // and the cube it crosses, 1.5 - margin cells from the cell's centre, must hold the whole
    // cell with room for rounding (0.1 cell here).
    static constexpr double MaxMargin = 0.9;
    // A cell is packed as 10 bits per axis (CellOfRecord); the dense distance grid of the
    // build takes a byte per cell, 8 MB at most.
    static constexpr int64_t MaxCellsPerAxis = 1024;
    static constexpr uint64_t MaxCells = uint64_t{1} << 23;
    // Distances are kept in 4 bits, up to this many cells.
    static constexpr uint8_t MaxDistance = 15;
    // Records readable beyond the last one (a whole vector of rows at a time).
    static constexpr uint64_t RecordPadding = 16;

    // False, and no grid, unless the half size is positive and finite, every position finite,
    // and the grid within MaxCells and MaxCellsPerAxis.
    bool Build(const float* x, const float* y, const float* z, uint64_t count, float voxelHalfSize);
    bool Valid() const { return valid; }
    float HalfSize() const { return halfSize; }
    double Spacing() const { return spacing; }

    // False when there is no grid, the origin is not finite or so far away that the margin
    // exceeds MaxMargin.
    bool Frame(const Vec3& origin, GridFrame& frame) const;

    // Reads every array an Update's rows look at, a cache line at a time, so that a cold
    // Update's rows find them in cache instead of waiting on each miss in turn; the sum
    // only keeps the reads.
    uint64_t ReadAhead() const;

    // The cell of a point in cell units.
    static int64_t CellOf(double coordinate) { return static_cast<int64_t>(std::floor(coordinate + 0.5)); }

    // The boxes in cell order; row r of an Update is record r.
    const BoxRecord* Records() const { return records.data(); }
    uint64_t RecordCount() const { return recordCount; }
    // Per record the step to the first record of the cell across each face, 0 for an empty
    // cell or a step beyond 16 bits: entry 6 r + 2 axis + side is record r's neighbour on axis
    // towards lower (side 0) or higher (side 1) coordinates. Readable a few entries beyond.
    const int16_t* FaceSteps() const { return faceSteps.data(); }
    // Record r's cell, as x | y << 10 | z << 20.
    uint32_t CellOfRecord(uint64_t r) const { return cellOfRecord[r]; }
    static int64_t CellAxis(uint32_t cell, int axis) { return (cell >> (10 * axis)) & 1023; }

    // The records of cell (x, y, z); empty for an empty cell or one outside the grid.
    RecordRange RecordsAt(int64_t x, int64_t y, int64_t z) const
    {
        if (!Inside(x, y, z))
            return {0, 0};
        const size_t brick = BrickOf(x, y, z);
        const uint32_t bit = BitOf(x, y, z);
        const uint64_t occupied = occupancy[brick];
        if ((occupied >> bit & 1) == 0)
            return {0, 0};
        return RangeOf(brick, occupied, bit);
    }
    // Calls visit with the records of every occupied cell from first to last (inclusive, in
    // the grid) until it returns true; whether one did. Only occupied cells are looked at: a few
    // rows of x through the cells' bits, more brick by brick through the occupancy words.
    template <class Visit> bool AnyCellIn(const int64_t* first, const int64_t* last, Visit&& visit) const
    {
        VOXEL_ASSERT(Inside(first[0], first[1], first[2]) && Inside(last[0], last[1], last[2]),
                     "a region in the grid");
        if ((last[1] - first[1] + 1) * (last[2] - first[2] + 1) <= 4 && last[0] - first[0] < 56)
        {
            for (int64_t z = first[2]; z <= last[2]; ++z)
                for (int64_t y = first[1]; y <= last[1]; ++y)
                {
                    uint64_t row =
                        OccupiedRun(Dense(first[0], y, z)) & ((uint64_t{2} << (last[0] - first[0])) - 1);
                    while (row != 0)
                    {
                        const int64_t x = first[0] + __builtin_ctzll(row);
                        row &= row - 1;
                        if (visit(RecordsAt(x, y, z)))
                            return true;
                    }
                }
            return false;
        }
        return AnyCellInBricks(first, last, visit);
    }
    // The same brick by brick, whatever the region (the better choice where cells are dense).
    template <class Visit>
    bool AnyCellInBricks(const int64_t* first, const int64_t* last, Visit&& visit) const
    {
        for (int64_t bz = first[2] >> 2; bz <= last[2] >> 2; ++bz)
        {
            const uint64_t zMask = SpreadZ(BitRange(first[2], last[2], bz));
            for (int64_t by = first[1] >> 2; by <= last[1] >> 2; ++by)
            {
                const uint64_t yzMask = zMask & SpreadY(BitRange(first[1], last[1], by));
                for (int64_t bx = first[0] >> 2; bx <= last[0] >> 2; ++bx)
                {
                    const size_t brick = static_cast<size_t>((bz * bricks[1] + by) * bricks[0] + bx);
                    const uint64_t occupied = occupancy[brick];
                    uint64_t cells =
                        occupied & yzMask & (BitRange(first[0], last[0], bx) * 0x1111111111111111ull);
                    while (cells != 0)
                    {
                        const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(cells));
                        cells &= cells - 1;
                        if (visit(RangeOf(brick, occupied, bit)))
                            return true;
                    }
                }
            }
        }
        return false;
    }
    // Cells from (x, y, z) to the nearest occupied one along the worst axis, at most
    // MaxDistance; 0 outside the grid.
    uint8_t DistanceAt(int64_t x, int64_t y, int64_t z) const
    {
        if (!Inside(x, y, z))
            return 0;
        const uint32_t bit = BitOf(x, y, z);
        return (distances[BrickOf(x, y, z) * 32 + bit / 2] >> (bit % 2 * 4)) & 15;
    }
    const int64_t* Size() const { return size; }
    // Bricks per axis, and the distances packed two cells a byte, 32 bytes a brick
    // (bit = 16 z + 4 y + x within the brick, the low nibble the even bit).
    const int64_t* Bricks() const { return bricks; }
    const uint8_t* Distances() const { return distances.data(); }

private:
    // Set in brickFirst for a brick with a cell of several boxes: the rest indexes cellStarts.
    static constexpr uint32_t SharedCells = uint32_t{1} << 31;

    // The set bits of a word without the POPCNT instruction, which baseline x86-64 lacks.
    static uint32_t CountBits(uint64_t word)
    {
        word = word - ((word >> 1) & 0x5555555555555555ull);
        word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
        word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<uint32_t>((word * 0x0101010101010101ull) >> 56);
    }
    // The occupancy of the cells from dense index cell on, one bit each (56 at least).
    uint64_t OccupiedRun(size_t cell) const
    {
        uint64_t word;
        std::memcpy(&word, occupiedBits.data() + cell / 8, sizeof(word));
        return word >> (cell % 8);
    }
    // The records of the occupied cell at bit of brick.
    RecordRange RangeOf(size_t brick, uint64_t occupied, uint32_t bit) const
    {
        const uint32_t rank = CountBits(occupied & ((uint64_t{1} << bit) - 1));
        const uint32_t first = brickFirst[brick];
        if ((first & SharedCells) == 0)
            return {first + rank, first + rank + 1};
        const uint32_t* starts = cellStarts.data() + (first & ~SharedCells) + rank;
        return {starts[0], starts[1]};
    }
    // The cells first to last of one axis within brick b of that axis, as four bits.
    static uint64_t BitRange(int64_t first, int64_t last, int64_t b)
    {
        const int64_t low = std::max(first, 4 * b) - 4 * b, high = std::min(last, 4 * b + 3) - 4 * b;
        return (uint64_t{0xF} >> (3 - (high - low))) << low;
    }
    // Four bits of y or z as the cells of a brick they select (bit = 16 z + 4 y + x).
    static uint64_t SpreadY(uint64_t bits)
    {
        const uint64_t rows =
            (bits & 1) * 0xF | (bits >> 1 & 1) * 0xF0 | (bits >> 2 & 1) * 0xF00 | (bits >> 3 & 1) * 0xF000;
        return rows * 0x0001000100010001ull;
    }
    static uint64_t SpreadZ(uint64_t bits)
    {
        return (bits & 1) * 0xFFFFull | (bits >> 1 & 1) * 0xFFFF0000ull |
               (bits >> 2 & 1) * 0xFFFF00000000ull | (bits >> 3 & 1) * 0xFFFF000000000000ull;
    }
    bool Inside(int64_t x, int64_t y, int64_t z) const
    {
        return static_cast<uint64_t>(x) < static_cast<uint64_t>(size[0]) &&
               static_cast<uint64_t>(y) < static_cast<uint64_t>(size[1]) &&
               static_cast<uint64_t>(z) < static_cast<uint64_t>(size[2]);
    }
    size_t BrickOf(int64_t x, int64_t y, int64_t z) const
    {
        return static_cast<size_t>(((z >> 2) * bricks[1] + (y >> 2)) * bricks[0] + (x >> 2));
    }
    static uint32_t BitOf(int64_t x, int64_t y, int64_t z)
    {
        return static_cast<uint32_t>((z & 3) << 4 | (y & 3) << 2 | (x & 3));
    }
    size_t Dense(int64_t x, int64_t y, int64_t z) const
    {
        return static_cast<size_t>((z * size[1] + y) * size[0] + x);
    }
    bool CentreTheGrid(const float* coordinates, uint64_t count, double& reference) const;
    void PlaceRecords(const float* const* columns, uint64_t count);
    void FillFaceSteps();
    void FillDistances();
    void RowDistances(int64_t first);
    void EnvelopeAlong(int64_t first, int64_t length, int64_t stride);
    void PackDistances();

    bool valid = false;
    float halfSize = 0.0f;
    double spacing = 0.0;
    // World coordinates of the centre of cell 0 on each axis, cells and bricks per axis.
    double base[3] = {};
    int64_t size[3] = {};
    int64_t bricks[3] = {};
    // For the margins: the largest coordinate magnitude and the farthest a centre lies
    // from its cell's centre.
    double largestCoordinate = 0.0;
    double largestDeviation = 0.0;
    uint64_t recordCount = 0;
    std::vector<BoxRecord> records;
    std::vector<uint32_t> cellOfRecord;
    std::vector<int16_t> faceSteps;
    std::vector<uint64_t> occupancy;
    std::vector<uint32_t> brickFirst;
    std::vector<uint32_t> cellStarts;
    std::vector<uint8_t> distances;
    // One bit per cell in the dense order (x fastest), with room for a word beyond.
    std::vector<uint8_t> occupiedBits;
    // Scratch of the build, kept between builds: each voxel's cell (x, y, z) and packed cell,
    // and the dense distance grid with its lines.
    std::vector<int64_t> cellOfVoxel;
    std::vector<uint32_t> keyOfVoxel;
    std::vector<uint8_t> dense;
    std::vector<int32_t> lineIn, lineOut, envelopeSite, envelopeStart;
};

} // namespace Tmpl
