// Scene generation: the nine spheres, the voxel counts of the three sizes, the order of
// the list, cells on a sphere's surface, and colours from rand in their call and byte order.
#include <gtest/gtest.h>

#include "logic/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <tuple>
#include <utility>

namespace Tmpl
{
namespace
{

constexpr float HalfSize = 20.0f;
const SceneSize Sizes[] = {SceneSize::Small, SceneSize::Medium, SceneSize::Large};

struct SizeCase
{
    SceneSize size;
    float scale;
    size_t voxels;
};

// The counts the program has always produced with half size 20.
const SizeCase SizeCases[] = {
    {SceneSize::Small, 1.0f, 1540},
    {SceneSize::Medium, 1.4f, 4253},
    {SceneSize::Large, 1.8f, 9111},
};

bool SamePositions(const std::vector<Voxel>& a, const std::vector<Voxel>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!(a[k].position == b[k].position))
            return false;
    return true;
}

TEST(SceneTest, SizeNamesAndNumbersParseAndAnythingElseLeavesTheSize)
{
    const std::pair<const char*, SceneSize> accepted[] = {
        {"small", SceneSize::Small}, {"1", SceneSize::Small},     {"medium", SceneSize::Medium},
        {"2", SceneSize::Medium},    {"large", SceneSize::Large}, {"3", SceneSize::Large},
    };
    for (const auto& [text, expected] : accepted)
    {
        SceneSize size = expected == SceneSize::Large ? SceneSize::Small : SceneSize::Large;
        EXPECT_TRUE(ParseSceneSize(text, size)) << text;
        EXPECT_EQ(size, expected) << text;
    }
    // Callers lower-case first; the parser takes the words exactly as written.
    for (const char* text : {"", "0", "4", "Large", "larg", "large ", " 1", "01", "huge"})
    {
        SceneSize size = SceneSize::Medium;
        EXPECT_FALSE(ParseSceneSize(text, size)) << '"' << text << '"';
        EXPECT_EQ(size, SceneSize::Medium) << '"' << text << '"';
    }
}

// The names the benchmark command and the report names print; anything outside the
// enumeration counts as small, as its scale does.
TEST(SceneTest, EachSizeHasTheNameItParsesFrom)
{
    const std::pair<SceneSize, const char*> names[] = {{SceneSize::Small, "small"},
                                                       {SceneSize::Medium, "medium"},
                                                       {SceneSize::Large, "large"},
                                                       {static_cast<SceneSize>(7), "small"}};
    for (const auto& [size, name] : names)
        EXPECT_STREQ(SceneSizeName(size), name) << static_cast<int>(size);
    EXPECT_EQ(SceneScale(static_cast<SceneSize>(7)), 1.0f);
}

TEST(SceneTest, EachSizeHasItsFixedVoxelCount)
{
    for (const SizeCase& c : SizeCases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        EXPECT_FLOAT_EQ(SceneScale(c.size), c.scale);
        EXPECT_EQ(BuildScene(c.size, HalfSize).size(), c.voxels);
        EXPECT_EQ(BuildScene(c.scale, HalfSize).size(), c.voxels);
    }
    EXPECT_LT(BuildScene(SceneSize::Small, HalfSize).size(), BuildScene(SceneSize::Medium, HalfSize).size());
    EXPECT_LT(BuildScene(SceneSize::Medium, HalfSize).size(), BuildScene(SceneSize::Large, HalfSize).size());
}

TEST(SceneTest, VoxelCountGrowsWithTheScaleAndStaysInsideTheGrid)
{
    // The benchmark's scale range, ends included.
    const float scales[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.4f, 1.8f, 2.2f, 2.6f, 3.0f};
    size_t previous = 0;
    for (float scale : scales)
    {
        const size_t voxels = BuildScene(scale, HalfSize).size();
        EXPECT_GT(voxels, previous) << "scale " << scale;
        EXPECT_LE(voxels, size_t{1000000}) << "scale " << scale;
        previous = voxels;
    }
}

TEST(SceneTest, SameSizeAgainGivesTheSamePositionsWithOtherColours)
{
    for (SceneSize size : Sizes)
    {
        SCOPED_TRACE(SceneSizeName(size));
        const std::vector<Voxel> first = BuildScene(size, HalfSize);
        const std::vector<Voxel> second = BuildScene(size, HalfSize);
        EXPECT_TRUE(SamePositions(first, second));
        ASSERT_FALSE(first.empty());
        EXPECT_FALSE(first[0].color == second[0].color);
    }
}

// Whether a grid point lies in one of the spheres, worked out apart from the generator: in
// doubles, on squared distances. A point within a millionth of a surface, where the
// generator's float rounding decides, is Borderline and may go either way.
enum class Membership
{
    Outside,
    Borderline,
    Inside,
};

Membership Classify(const Vec3& p, const std::vector<Vec4>& shapes)
{
    Membership result = Membership::Outside;
    for (const Vec4& shape : shapes)
    {
        const double dx = double(p.x) - shape.x;
        const double dy = double(p.y) - shape.y;
        const double dz = double(p.z) - shape.z;
        const double squared = dx * dx + dy * dy + dz * dz;
        const double radius = shape.w;
        if (squared <= radius * radius * (1.0 - 1e-6))
            return Membership::Inside;
        if (squared <= radius * radius * (1.0 + 1e-6))
            result = Membership::Borderline;
    }
    return result;
}

// Every cell of the 100 x 100 x 100 grid, spacing 40 from -2000: the ones inside a sphere
// are in the scene, the ones outside are not.
TEST(SceneTest, HoldsEveryGridCellInsideASphereAndNoneOutside)
{
    for (SceneSize size : Sizes)
    {
        const std::vector<Vec4> shapes = BuildShapes(SceneScale(size));
        std::vector<bool> present(100 * 100 * 100, false);
        for (const Voxel& voxel : BuildScene(size, HalfSize))
        {
            const Vec3 p = voxel.position;
            const int cell =
                (int(p.x / 40.0f) + 50) * 10000 + (int(p.y / 40.0f) + 50) * 100 + int(p.z / 40.0f) + 50;
            ASSERT_TRUE(cell >= 0 && cell < 1000000) << p.x << ", " << p.y << ", " << p.z;
            present[cell] = true;
        }
        size_t missing = 0, extra = 0, borderline = 0;
        for (int cell = 0; cell < 1000000; ++cell)
        {
            const Vec3 p = {(cell / 10000 - 50) * 40.0f, (cell / 100 % 100 - 50) * 40.0f,
                            (cell % 100 - 50) * 40.0f};
            const Membership membership = Classify(p, shapes);
            if (membership == Membership::Inside && !present[cell])
                ADD_FAILURE() << "missing " << p.x << ", " << p.y << ", " << p.z << " (" << ++missing << ")";
            else if (membership == Membership::Outside && present[cell])
                ADD_FAILURE() << "outside " << p.x << ", " << p.y << ", " << p.z << " (" << ++extra << ")";
            else if (membership == Membership::Borderline)
                ++borderline;
            if (missing + extra >= 5)
                break;
        }
        EXPECT_LE(borderline, 10u) << "scale " << SceneScale(size);
    }
}

TEST(SceneTest, VoxelsLieOnTheGridInXMajorOrder)
{
    for (SceneSize size : Sizes)
    {
        SCOPED_TRACE(SceneSizeName(size));
        const std::vector<Voxel> voxels = BuildScene(size, HalfSize);
        for (size_t k = 0; k < voxels.size(); ++k)
        {
            const Vec3 p = voxels[k].position;
            for (float coordinate : {p.x, p.y, p.z})
            {
                EXPECT_EQ(std::fmod(coordinate, 40.0f), 0.0f) << "voxel " << k << " at " << coordinate;
                EXPECT_GE(coordinate, -2000.0f) << "voxel " << k;
                EXPECT_LE(coordinate, 1960.0f) << "voxel " << k;
            }
            // Strictly increasing, so also at most one voxel per cell.
            if (k > 0)
            {
                const Vec3 q = voxels[k - 1].position;
                EXPECT_LT(std::make_tuple(q.x, q.y, q.z), std::make_tuple(p.x, p.y, p.z)) << "voxel " << k;
            }
        }
    }
}

// b X(25 degrees) Y(45 degrees i) (1, 1, 1) + (0, -b, 0), in doubles.
Vec3 RingCentre(double b, int i)
{
    const double tilt = 25.0 * std::numbers::pi / 180.0;
    const double turn = 45.0 * i * std::numbers::pi / 180.0;
    // About y: (x cos + z sin, y, -x sin + z cos).
    const double x = std::cos(turn) + std::sin(turn);
    const double y = 1.0;
    const double z = -std::sin(turn) + std::cos(turn);
    // About x: (x, y cos - z sin, y sin + z cos).
    return {static_cast<float>(b * x), static_cast<float>(b * (y * std::cos(tilt) - z * std::sin(tilt)) - b),
            static_cast<float>(b * (y * std::sin(tilt) + z * std::cos(tilt)))};
}

TEST(SceneTest, CentralSphereThenATiltedRingOfEight)
{
    for (const SizeCase& c : SizeCases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        const std::vector<Vec4> shapes = BuildShapes(c.scale);
        ASSERT_EQ(shapes.size(), 9u);
        EXPECT_TRUE(shapes[0] == (Vec4{0, 0, 0, 250.0f * c.scale}));
        const double b = 550.0 * c.scale;
        for (int i = 0; i < 8; ++i)
        {
            SCOPED_TRACE(testing::Message() << "ring sphere " << i);
            const Vec3 expected = RingCentre(b, i);
            const Vec4& shape = shapes[1 + i];
            EXPECT_NEAR(shape.x, expected.x, 1e-3 * b);
            EXPECT_NEAR(shape.y, expected.y, 1e-3 * b);
            EXPECT_NEAR(shape.z, expected.z, 1e-3 * b);
            EXPECT_EQ(shape.w, 100.0f * c.scale);
        }
    }
}

TEST(SceneTest, CellExactlyOnASphereSurfaceIsInside)
{
    // With half size 25 the grid steps by 50, so the central sphere of radius 250 passes
    // exactly through cells; the ring spheres are far from it.
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, 25.0f);
    const Vec3 surface[] = {{250, 0, 0},  {-250, 0, 0},  {0, 250, 0},
                            {0, 0, -250}, {150, 200, 0}, {0, -150, 200}};
    for (const Vec3& p : surface)
    {
        bool present = false;
        for (const Voxel& voxel : voxels)
            present = present || voxel.position == p;
        EXPECT_TRUE(present) << p.x << ", " << p.y << ", " << p.z;
    }
}

// Twelve rand draws laid out by the table: low halves first, each triple's bytes z, y, x,
// low bytes before high bytes.
Vec3 ColourFromDraws(const int draws[12])
{
    const auto half = [&](int first, int axis) -> uint32_t
    {
        return static_cast<uint32_t>(draws[first + axis]) |
               (static_cast<uint32_t>(draws[first + 3 + axis]) << 8);
    };
    // axis 0 = z, 1 = y, 2 = x
    const auto component = [&](int axis)
    { return static_cast<float>(half(6, axis) * 65536u + half(0, axis)) * 2.32830644e-10f; };
    return {component(2), component(1), component(0)};
}

TEST(SceneTest, RandomColorTakesTwelveDrawsInTheTablesOrder)
{
    for (unsigned seed : {1u, 7u, 12345u})
    {
        std::srand(seed);
        int draws[13];
        for (int& draw : draws)
            draw = std::rand() % 255;
        std::srand(seed);
        const Vec3 colour = RandomColor();
        const Vec3 expected = ColourFromDraws(draws);
        EXPECT_EQ(colour.x, expected.x) << "seed " << seed;
        EXPECT_EQ(colour.y, expected.y) << "seed " << seed;
        EXPECT_EQ(colour.z, expected.z) << "seed " << seed;
        // Exactly twelve: the next draw is the thirteenth.
        EXPECT_EQ(std::rand() % 255, draws[12]) << "seed " << seed;
    }
}

TEST(SceneTest, EveryVoxelTakesTheNextColourAndEmptyCellsDrawNothing)
{
    // srand(1) is the sequence an unseeded program starts with.
    std::srand(1);
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    std::srand(1);
    for (size_t k = 0; k < voxels.size(); ++k)
    {
        const Vec3 expected = RandomColor();
        ASSERT_TRUE(voxels[k].color == expected) << "voxel " << k;
        for (float component : {expected.x, expected.y, expected.z})
        {
            EXPECT_GE(component, 0.0f) << "voxel " << k;
            EXPECT_LT(component, 1.0f) << "voxel " << k;
        }
    }
}

std::vector<Voxel> VoxelsAtZero(size_t count)
{
    return std::vector<Voxel>(count, Voxel{{0, 0, 0}, {0, 0, 0}});
}

TEST(SceneTest, JitterStartsFromAFixedSeedTheSameOnEveryPlatform)
{
    // The first two voxels' offsets with reach 1, from the generator worked out in Python.
    std::vector<Voxel> voxels = VoxelsAtZero(2);
    JitterPositions(voxels, 1.0f, 1.0f);
    EXPECT_EQ(voxels[0].position.x, 0x1.1219bcp-1f);
    EXPECT_EQ(voxels[0].position.y, -0x1.bfc4e8p-2f);
    EXPECT_EQ(voxels[0].position.z, -0x1.56dbcp-2f);
    EXPECT_EQ(voxels[1].position.x, 0x1.895cfp-3f);
    EXPECT_EQ(voxels[1].position.y, 0x1.a43b2p-2f);
    EXPECT_EQ(voxels[1].position.z, 0x1.dc09dp-3f);

    // Each call starts again from the seed.
    std::vector<Voxel> first = BuildScene(SceneSize::Small, HalfSize);
    std::vector<Voxel> second = first;
    JitterPositions(first, 0.3f, HalfSize);
    JitterPositions(second, 0.3f, HalfSize);
    EXPECT_TRUE(SamePositions(first, second));
}

TEST(SceneTest, JitterOffsetsFillTheirRangeAndNeverLeaveIt)
{
    struct JitterCase
    {
        float fraction;
        float halfSize;
    };
    const JitterCase cases[] = {
        {.fraction = 0.0f, .halfSize = 20.0f},  {.fraction = 0.01f, .halfSize = 20.0f},
        {.fraction = 0.3f, .halfSize = 20.0f},  {.fraction = 1.0f, .halfSize = 20.0f},
        {.fraction = 1.0f, .halfSize = 1e-30f}, {.fraction = 0.5f, .halfSize = 3e37f},
    };
    constexpr size_t Count = 20000;
    for (const JitterCase& c : cases)
    {
        std::vector<Voxel> voxels = VoxelsAtZero(Count);
        JitterPositions(voxels, c.fraction, c.halfSize);
        const float reach = c.fraction * c.halfSize;
        float lowest = 0.0f, highest = 0.0f;
        double sum = 0.0;
        for (const Voxel& voxel : voxels)
            for (float offset : {voxel.position.x, voxel.position.y, voxel.position.z})
            {
                ASSERT_LE(std::fabs(offset), reach)
                    << "fraction " << c.fraction << " half size " << c.halfSize;
                lowest = std::min(lowest, offset);
                highest = std::max(highest, offset);
                sum += offset;
            }
        // Uniform over the whole range: both ends nearly reached, centred on zero.
        EXPECT_LE(lowest, -0.999f * reach) << "fraction " << c.fraction;
        EXPECT_GE(highest, 0.999f * reach) << "fraction " << c.fraction;
        EXPECT_NEAR(sum / (3.0 * Count), 0.0, 0.02 * reach) << "fraction " << c.fraction;
    }
}

TEST(SceneTest, JitteredSceneIsNoLongerALattice)
{
    const std::vector<Voxel> lattice = BuildScene(SceneSize::Small, HalfSize);
    std::vector<Voxel> jittered = lattice;
    JitterPositions(jittered, 0.3f, HalfSize);
    ASSERT_EQ(jittered.size(), lattice.size());
    size_t offGrid = 0;
    for (size_t k = 0; k < jittered.size(); ++k)
    {
        const Vec3 moved = jittered[k].position - lattice[k].position;
        for (float offset : {moved.x, moved.y, moved.z})
            EXPECT_LE(std::fabs(offset), 0.3f * HalfSize * 1.0001f) << "voxel " << k;
        offGrid += std::fmod(jittered[k].position.x, 40.0f) != 0.0f ? 1 : 0;
        EXPECT_TRUE(jittered[k].color == lattice[k].color) << "voxel " << k;
    }
    EXPECT_GT(offGrid, lattice.size() * 99 / 100);
}

} // namespace
} // namespace Tmpl
