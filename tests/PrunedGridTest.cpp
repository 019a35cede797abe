// The pruned logic's grid: which scenes it takes, the cell of every box (several to a cell
// where they crowd), and the chessboard distance of every cell checked against a search over
// all occupied cells.
#include <gtest/gtest.h>

#include "logic/pruned/PrunedGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace Tmpl
{
namespace
{

// Checks PrunedGrid from outside through gtest: which scenes Build accepts, how boxes map to cells
// and back, the distance stored for each cell, and the margins and plane flags that Frame reports.
// Each test gathers box centres in parallel coordinate vectors, passes them with one shared half
// size to Build, and queries the grid only after Build has succeeded. Random scenes come from
// fixed seeds, and expected distances come from a brute-force search that reads occupancy through
// the grid's own RecordsAt, so those checks build on the test of the box-to-cell mapping.
struct Columns
{
    std::vector<float> x, y, z;

    // Pushes to all three vectors together, so one index names the same box in each; BuildInto
    // passes only x.size() as the count for all of them.
    void Add(float px, float py, float pz)
    {
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
    }
    bool BuildInto(PrunedGrid& lattice, float halfSize) const
    {
        return lattice.Build(x.data(), y.data(), z.data(), x.size(), halfSize);
    }
};

TEST(PrunedGridTest, TakesEverySceneOfFinitePositionsWithinTheCellLimit)
{
    // The cases use designated initialisers, which must follow declaration order, so reordering
    // these fields breaks the table.
    struct BuildCase
    {
        const char* name;
        Columns columns;
        float halfSize;
        bool taken;
    };
    Columns cells;
    cells.Add(0.0f, 0.0f, 0.0f);
    cells.Add(40.0f, 0.0f, -80.0f);
    cells.Add(-40.0f, 120.0f, 0.0f);
    Columns nearCells = cells;
    // Offsets from the lattice points spread over less and more than half a spacing.
    nearCells.x[1] += 9.9f;
    // Against the untouched first box the offsets run from -9.9 to +9.9, a spread of 19.8, just
    // under half the spacing of 40. The 10.5 shifts below spread over 21, just above it. Both
    // scenes must be taken.
    nearCells.x[2] -= 9.9f;
    Columns offCells = cells;
    offCells.x[1] += 10.5f;
    offCells.x[2] -= 10.5f;
    Columns shifted = cells;
    // Moves the x positions to 17, 57 and -23, so no lattice plane in x passes through zero.
    for (float& x : shifted.x)
        x += 17.0f;
    Columns duplicate = cells;
    duplicate.Add(40.0f, 0.0f, -80.0f);
    Columns infinite = cells;
    // A single non-finite coordinate in one box is enough to refuse the whole scene.
    infinite.z[2] = INFINITY;
    Columns wide = cells;
    wide.Add(40.0f * 3000.0f, 40.0f * 3000.0f, 0.0f); // 3000 x 3000 x 7 cells
    Columns huge = cells;
    // Finite, but about 2.5e28 cells of 40 away, more than an int64_t can count.
    huge.Add(1e30f, 0.0f, 0.0f);
    // Half size 10 makes cells of 20, so points 40 apart sit two cells apart; half size 15 makes
    // cells of 30, which 40 does not divide into evenly. NaN has its own case because every
    // ordered comparison with it is false, so a plain "not positive" test would let it through.
    const BuildCase cases[] = {
        {.name = "lattice", .columns = cells, .halfSize = 20.0f, .taken = true},
        {.name = "offsets within half a spacing", .columns = nearCells, .halfSize = 20.0f, .taken = true},
        {.name = "offsets beyond half a spacing", .columns = offCells, .halfSize = 20.0f, .taken = true},
        {.name = "lattice off the origin", .columns = shifted, .halfSize = 20.0f, .taken = true},
        {.name = "every other cell", .columns = cells, .halfSize = 10.0f, .taken = true},
        {.name = "another spacing", .columns = cells, .halfSize = 15.0f, .taken = true},
        {.name = "two voxels in one cell", .columns = duplicate, .halfSize = 20.0f, .taken = true},
        {.name = "infinite coordinate", .columns = infinite, .halfSize = 20.0f, .taken = false},
        {.name = "zero half size", .columns = cells, .halfSize = 0.0f, .taken = false},
        {.name = "negative half size", .columns = cells, .halfSize = -20.0f, .taken = false},
        {.name = "NaN half size", .columns = cells, .halfSize = NAN, .taken = false},
        {.name = "too many cells", .columns = wide, .halfSize = 20.0f, .taken = false},
        {.name = "too far apart", .columns = huge, .halfSize = 20.0f, .taken = false},
        {.name = "no voxels", .columns = {}, .halfSize = 20.0f, .taken = false},
    };
    for (const BuildCase& c : cases)
    {
        // A fresh grid for each case, so Valid() reflects this Build alone and must agree with its
        // result after a refusal too.
        PrunedGrid lattice;
        EXPECT_EQ(c.columns.BuildInto(lattice, c.halfSize), c.taken) << c.name;
        EXPECT_EQ(lattice.Valid(), c.taken) << c.name;
    }
}

// Every box once, in the cell of its centre, with the other boxes of that cell: crowded
// cells (duplicates, a spacing below the boxes' size) and single ones side by side.
TEST(PrunedGridTest, EveryBoxSitsInTheCellOfItsCentreAndOnlyThere)
{
    Columns columns;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> cell(-5, 5);
    std::uniform_int_distribution<int> copies(1, 3);
    for (int k = 0; k < 200; ++k)
    {
        const float x = cell(random) * 0.6f + 7.0f, y = cell(random) * 0.6f, z = cell(random) * 0.6f - 3.0f;
        // Counts down, so a draw of 3 adds one box shifted by 0.2 and then two at exactly x, while
        // draws of 1 or 2 add only exact copies. Repeated cell draws can crowd a cell further.
        for (int copy = copies(random); copy > 0; --copy)
            columns.Add(x + (copy == 3 ? 0.2f : 0.0f), y, z);
    }
    PrunedGrid lattice;
    ASSERT_TRUE(columns.BuildInto(lattice, 0.3f));
    const int64_t* size = lattice.Size();
    std::vector<int> seen(columns.x.size(), 0);
    for (int64_t z = 0; z < size[2]; ++z)
        for (int64_t y = 0; y < size[1]; ++y)
            for (int64_t x = 0; x < size[0]; ++x)
            {
                SCOPED_TRACE(testing::Message() << "cell " << x << ", " << y << ", " << z);
                const RecordRange range = lattice.RecordsAt(x, y, z);
                for (uint32_t r = range.first; r < range.end; ++r)
                {
                    const BoxRecord& box = lattice.Records()[r];
                    // Must hold before the cast below, which would turn a negative index into a
                    // huge subscript.
                    ASSERT_GE(box.index, 0);
                    ++seen[static_cast<size_t>(box.index)];
                    EXPECT_EQ(box.x, columns.x[static_cast<size_t>(box.index)]);
                    // The reverse lookup: the packed cell number of a record must unpack to the
                    // very cell whose range listed it.
                    const uint32_t own = lattice.CellOfRecord(r);
                    EXPECT_EQ(PrunedGrid::CellAxis(own, 0), x);
                    EXPECT_EQ(PrunedGrid::CellAxis(own, 1), y);
                    EXPECT_EQ(PrunedGrid::CellAxis(own, 2), z);
                }
                // Distance zero and a non-empty record range must mean the same thing, in both
                // directions.
                EXPECT_EQ(lattice.DistanceAt(x, y, z) == 0, range.end > range.first);
            }
    // A box that was never listed leaves 0 and one listed twice leaves 2; either lowers the count
    // of ones below the number of boxes.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<ptrdiff_t>(seen.size()));
    // Cells outside the grid, below or past an axis, report an end of 0, so a loop over their
    // records does not run.
    EXPECT_EQ(lattice.RecordsAt(-1, 0, 0).end, 0u);
    EXPECT_EQ(lattice.RecordsAt(0, size[1], 0).end, 0u);
}

// The chessboard distance from cell (x, y, z) to the nearest occupied cell, by search.
int SearchedDistance(const PrunedGrid& lattice, int64_t x, int64_t y, int64_t z)
{
    // Visits the whole grid for every cell asked about, so the cost grows with the square of the
    // cell count; keep the scenes small.
    const int64_t* size = lattice.Size();
    int64_t best = std::numeric_limits<int64_t>::max();
    for (int64_t cz = 0; cz < size[2]; ++cz)
        for (int64_t cy = 0; cy < size[1]; ++cy)
            for (int64_t cx = 0; cx < size[0]; ++cx)
                if (lattice.RecordsAt(cx, cy, cz).end > lattice.RecordsAt(cx, cy, cz).first)
                    best = std::min<int64_t>(
                        best, std::max({std::llabs(cx - x), std::llabs(cy - y), std::llabs(cz - z)}));
    // Applies the grid's own cap, so cells farther away compare equal. For a nearest box offset by
    // (3, -1, 2) the result is 3, unless the cap is lower.
    return static_cast<int>(std::min<int64_t>(best, PrunedGrid::MaxDistance));
}

TEST(PrunedGridTest, DistancesAreChessboardDistancesToTheNearestOccupiedCell)
{
    struct DistanceCase
    {
        uint32_t seed;
        int voxels;
        int span;
    };
    // Sparse and dense, flat and long grids, so that every axis's pass has work to do.
    const DistanceCase cases[] = {
        {.seed = 1, .voxels = 1, .span = 9},  {.seed = 2, .voxels = 3, .span = 14},
        {.seed = 3, .voxels = 40, .span = 8}, {.seed = 4, .voxels = 6, .span = 20},
        {.seed = 5, .voxels = 2, .span = 40},
    };
    for (const DistanceCase& c : cases)
    {
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> wide(0, c.span);
        std::uniform_int_distribution<int> narrow(0, 2);
        Columns columns;
        // Coordinates are whole multiples of 2, the spacing for half size 1. The first voxel is
        // pinned at the far end of z, while y stays within three layers to keep the grid flat.
        for (int k = 0; k < c.voxels; ++k)
            columns.Add(wide(random) * 2.0f, narrow(random) * 2.0f, (k == 0 ? c.span : wide(random)) * 2.0f);
        PrunedGrid lattice;
        ASSERT_TRUE(columns.BuildInto(lattice, 1.0f)) << "seed " << c.seed;
        const int64_t* size = lattice.Size();
        for (int64_t z = 0; z < size[2]; ++z)
            for (int64_t y = 0; y < size[1]; ++y)
                for (int64_t x = 0; x < size[0]; ++x)
                    ASSERT_EQ(lattice.DistanceAt(x, y, z), SearchedDistance(lattice, x, y, z))
                        << "seed " << c.seed << ", cell " << x << ", " << y << ", " << z;
    }
}

TEST(PrunedGridTest, FrameMarginsGrowWithTheOriginsDistance)
{
    Columns columns;
    columns.Add(0.0f, 0.0f, 0.0f);
    columns.Add(40.0f, 0.0f, 0.0f);
    PrunedGrid lattice;
    ASSERT_TRUE(columns.BuildInto(lattice, 20.0f));
    GridFrame near, far;
    // Neighbouring floats lie 1 apart near 1e7, far coarser than near 1000, so the far frame needs
    // the wider margin yet must still fit under MaxMargin.
    ASSERT_TRUE(lattice.Frame({1000.0f, 10.0f, 0.0f}, near));
    ASSERT_TRUE(lattice.Frame({1e7f, 10.0f, 0.0f}, far));
    EXPECT_LT(near.margin, far.margin);
    EXPECT_LE(far.margin, PrunedGrid::MaxMargin);
    GridFrame frame;
    // Near 1e9 neighbouring floats are 64 apart, wider than a 40 cell, and near 3e8 they are 32
    // apart. Such origins are refused, whatever the sign or axis, as are non-finite ones.
    EXPECT_FALSE(lattice.Frame({1e9f, 0.0f, 0.0f}, frame));
    EXPECT_FALSE(lattice.Frame({0.0f, -3e8f, 0.0f}, frame));
    EXPECT_FALSE(lattice.Frame({NAN, 0.0f, 0.0f}, frame));
    EXPECT_FALSE(lattice.Frame({0.0f, INFINITY, 0.0f}, frame));
    // Face planes at odd multiples of 20, centre planes at even ones.
    ASSERT_TRUE(lattice.Frame({20.0f, 40.0f, 7.0f}, frame));
    // x = 20 is the face shared by the boxes centred at 0 and 40, so it is flagged. y = 40 is a
    // centre plane and z = 7 lies 13 from the nearest face plane, so neither is.
    EXPECT_TRUE(frame.nearPlane[0]);
    EXPECT_FALSE(frame.nearPlane[1]);
    EXPECT_FALSE(frame.nearPlane[2]);
}

} // namespace
} // namespace Tmpl
