// The pruned logic's paths against the literal rule, on every SIMD target with 1, 2 and all
// threads: lattice scenes of many scales seen from lattice points (grazing rays, ties at
// shared faces and edges), jittered scenes, duplicates and overlapping boxes, far origins,
// origins inside boxes and on face planes, Updates in a row and a second Initialize; far
// origins beyond the walk's reach, on and off the lattice; scenes far from the world origin
// seen from near it.
#include <gtest/gtest.h>

#include "LentWorkers.h"

#include "OcclusionReference.h"
#include "hwy/highway.h"
#include "hwy/targets.h"
#include "logic/Scene.h"
#include "logic/pruned/LogicPruned.h"
#include "logic/pruned/PrunedRowLanes.h"
#include "logic/pruned/PrunedWalk.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>

namespace Tmpl
{
namespace
{

using namespace Testing;

// Which paths an Update must take: Walk (some rows walk, others may scan), Far (no row
// walks), Scan (every row scans); Either where more than one is right.
enum class Path
{
    Walk,
    Far,
    Scan,
    Either,
};

// A block of cells x 2h apart, about fill of them occupied, in a shuffled order so that
// ties go to lower and higher indexes alike; the block's low corner cell at corner.
std::vector<Voxel> LatticeBlock(uint32_t seed, int cells, float fill, float halfSize, const Vec3& corner)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution occupied(fill);
    std::vector<Voxel> voxels;
    const float spacing = 2.0f * halfSize;
    for (int x = 0; x < cells; ++x)
        for (int y = 0; y < cells; ++y)
            for (int z = 0; z < cells; ++z)
                if (occupied(random))
                    voxels.push_back({{corner.x + static_cast<float>(x) * spacing,
                                       corner.y + static_cast<float>(y) * spacing,
                                       corner.z + static_cast<float>(z) * spacing},
                                      {0.5f, 0.5f, 0.5f}});
    std::shuffle(voxels.begin(), voxels.end(), random);
    return voxels;
}

// Points on the lattice of quarter cells around the block: cell centres, face planes,
// edges and corners of the boxes, and points between them, inside and outside.
std::vector<Vec3> QuarterCellPoints(uint32_t seed, int count, float halfSize, const Vec3& corner, int reach)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-reach, reach);
    std::vector<Vec3> points;
    const float quarter = 0.5f * halfSize;
    for (int k = 0; k < count; ++k)
        points.push_back({corner.x + static_cast<float>(step(random)) * quarter,
                          corner.y + static_cast<float>(step(random)) * quarter,
                          corner.z + static_cast<float>(step(random)) * quarter});
    return points;
}

class PrunedAgreement : public ::testing::TestWithParam<std::tuple<int64_t, uint32_t>>
{
protected:
    void SetUp() override
    {
        hwy::SetSupportedTargetsForTest(std::get<0>(GetParam()));
        workers.Lend(std::get<1>(GetParam()), *pruned);
        // The tables' scenes are small: on the lent threads all the same, rows spread.
        pruned->ShareShortUpdates(true);
    }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }

    // The literal rule's flags, worked out once per scene and origin for all targets.
    static const std::vector<uint8_t>& Expected(const std::string& scene, const std::vector<Voxel>& voxels,
                                                const Vec3& origin, float halfSize)
    {
        static std::map<std::tuple<std::string, float, float, float, float>, std::vector<uint8_t>> cache;
        const auto key = std::make_tuple(scene, origin.x, origin.y, origin.z, halfSize);
        auto found = cache.find(key);
        if (found == cache.end())
            found = cache.emplace(key, ReferenceCulled(voxels, origin, halfSize)).first;
        return found->second;
    }

    void Initialize(const std::vector<Voxel>& voxels, float halfSize)
    {
        settings.voxelHalfSize = halfSize;
        initializedHalfSize = halfSize;
        ASSERT_TRUE(pruned->Initialize(settings, voxels));
    }

    // An Update of the scene last initialised, against the rule; path says which way it went.
    void ExpectUpdate(const std::string& scene, const std::vector<Voxel>& voxels, const Vec3& origin,
                      Path path)
    {
        SCOPED_TRACE(::testing::Message() << scene << ", origin (" << origin.x << ", " << origin.y << ", "
                                          << origin.z << "), half size " << initializedHalfSize);
        // Initialize's half size counts, whatever Update's settings carry.
        const std::vector<uint8_t>& expected = Expected(scene, voxels, origin, initializedHalfSize);
        EXPECT_EQ(pruned->Update(settings, origin), CulledCount(expected));
        EXPECT_TRUE(SameFlags(expected, FlagsOf(*pruned), voxels));
        const uint8_t paths = pruned->Paths();
        SCOPED_TRACE(LogicPruned::PathNames(paths));
        if (path == Path::Walk)
        {
            EXPECT_EQ(paths & ~LogicPruned::Scan, LogicPruned::Walk);
        }
        else if (path == Path::Far)
        {
            EXPECT_EQ(paths & LogicPruned::Walk, 0);
        }
        else if (path == Path::Scan)
        {
            EXPECT_EQ(paths, LogicPruned::Scan);
        }
    }

    Settings settings;
    float initializedHalfSize = 0.0f;
    LentWorkers workers;
    std::unique_ptr<LogicPruned> pruned = std::make_unique<LogicPruned>();
};

struct ScaleCase
{
    float halfSize;
    Path path;
};

TEST_P(PrunedAgreement, LatticeScenesOfManyScalesFromQuarterCellPoints)
{
    const ScaleCase scales[] = {
        {.halfSize = 20.0f, .path = Path::Walk},
        {.halfSize = 0.5f, .path = Path::Walk},
        {.halfSize = 0x1p-10f, .path = Path::Walk},
        {.halfSize = 0.3f, .path = Path::Walk},
        {.halfSize = 1500.0f, .path = Path::Walk},
        {.halfSize = 1e15f, .path = Path::Walk},
        {.halfSize = 3e30f, .path = Path::Far},
        // Squared distances below the smallest float: every inverse component 0 or NaN,
        // every row to the scan.
        {.halfSize = 1e-30f, .path = Path::Scan},
    };
    uint32_t seed = 1;
    for (const ScaleCase& scale : scales)
    {
        const float h = scale.halfSize;
        // One block at the origin and one well away from it, so that cell coordinates are not
        // small integers.
        for (const Vec3& corner :
             {Vec3{0.0f, 0.0f, 0.0f}, Vec3{-2.0f * h * 37.0f, 2.0f * h * 11.0f, 2.0f * h * 5.0f}})
        {
            const std::vector<Voxel> voxels = LatticeBlock(seed, 7, 0.5f, h, corner);
            const std::string scene = "block " + std::to_string(seed++);
            Initialize(voxels, h);
            const Vec3 middle = corner + Vec3{6.0f * h, 6.0f * h, 6.0f * h};
            for (const Vec3& origin : QuarterCellPoints(seed, 24, h, middle, 40))
                ExpectUpdate(scene, voxels, origin, scale.path);
        }
    }
}

// Solid blocks: every inner row is hidden by a neighbour, every ray from a lattice point
// on a face runs along faces shared by two boxes.
TEST_P(PrunedAgreement, SolidBlockFromItsFacesEdgesAndCorners)
{
    const float h = HalfSize;
    const std::vector<Voxel> voxels = LatticeBlock(5, 6, 1.0f, h, {0.0f, 0.0f, 0.0f});
    Initialize(voxels, h);
    const float planes[] = {-h, h, 3.0f * h, 9.0f * h, 11.0f * h, 13.0f * h};
    for (float x : planes)
        for (float y : {h, 5.0f * h, 11.0f * h, 40.0f * h})
            for (float z : {-h, 7.0f * h, 30.0f})
                ExpectUpdate("solid block", voxels, {x, y, z}, Path::Walk);
}

struct JitterCase
{
    float fraction;
    Path path;
};

TEST_P(PrunedAgreement, JitteredScenes)
{
    const std::vector<Voxel> lattice = BuildScene(SceneSize::Small, HalfSize);
    const Vec3 corner = BlockCorner(lattice);
    const JitterCase cases[] = {
        {.fraction = 0.01f, .path = Path::Walk}, {.fraction = 0.3f, .path = Path::Walk},
        {.fraction = 0.5f, .path = Path::Walk},  {.fraction = 0.6f, .path = Path::Walk},
        {.fraction = 1.0f, .path = Path::Walk},
    };
    for (const JitterCase& c : cases)
    {
        std::vector<Voxel> voxels = lattice;
        JitterPositions(voxels, c.fraction, HalfSize);
        Initialize(voxels, HalfSize);
        const std::string scene = "jitter " + std::to_string(c.fraction);
        for (const Vec3& origin : {LightPosition(0.0f), LightPosition(17.19f), LightPosition(200.0f),
                                   LightPosition(300.0f), Vec3{150.0f, -700.0f, 40.0f},
                                   corner + Vec3{3.0f, 5.0f, 7.0f}, corner + Vec3{HalfSize, HalfSize, 7.0f}})
            ExpectUpdate(scene, voxels, origin, c.path);
    }
}

TEST_P(PrunedAgreement, FarOrigins)
{
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    Initialize(voxels, HalfSize);
    struct FarCase
    {
        Vec3 origin;
        Path path;
    };
    const FarCase cases[] = {
        {.origin = {1e6f, 10.0f, 0.0f}, .path = Path::Walk},
        {.origin = {-3e6f, 2e5f, 7e5f}, .path = Path::Walk},
        {.origin = {1e7f, 10.0f, 0.0f}, .path = Path::Walk},
        {.origin = {20.0f, -1e7f, 60.0f}, .path = Path::Walk},
        // On face planes and box edges, where rounded offsets decide grazing rays.
        {.origin = {1e7f, 20.0f, 20.0f}, .path = Path::Walk},
        {.origin = {1e6f, -20.0f, 60.0f}, .path = Path::Walk},
        {.origin = {-4e6f, 3e6f + 20.0f, -1e6f - 20.0f}, .path = Path::Walk},
        {.origin = {20.0f, 5e6f, 20.0f}, .path = Path::Walk},
        // A walk margin of just under and just over half a cell; from the latter on, the
        // neighbours and every box serve the rows.
        {.origin = {8e7f, 10.0f, 0.0f}, .path = Path::Walk},
        {.origin = {9e7f, 10.0f, 0.0f}, .path = Path::Far},
        {.origin = {1e8f, 10.0f, 0.0f}, .path = Path::Far},
        {.origin = {-2e7f, 1e8f, 20.0f}, .path = Path::Far},
        // Beyond the walk's reach: the neighbours, then every box; on face planes and
        // edges too, and from so far that every inverse component is infinite.
        {.origin = {3e8f, 10.0f, 0.0f}, .path = Path::Far},
        {.origin = {3e8f, 20.0f, 20.0f}, .path = Path::Far},
        {.origin = {1e9f, 10.0f, 0.0f}, .path = Path::Far},
        {.origin = {-60.0f, 1e9f, 20.0f}, .path = Path::Far},
        {.origin = {-1e10f, 3e9f, 20.0f}, .path = Path::Far},
        {.origin = {1e18f, 10.0f, 0.0f}, .path = Path::Far},
        {.origin = {1e20f, 10.0f, 0.0f}, .path = Path::Far},
        {.origin = {1e30f, 10.0f, 0.0f}, .path = Path::Far},
        {.origin = {0.0f, 0.0f, 1e30f}, .path = Path::Far},
        {.origin = {-3e38f, 1e30f, 20.0f}, .path = Path::Far},
    };
    for (const FarCase& c : cases)
        ExpectUpdate("small", voxels, c.origin, c.path);
}

// A small block whose centres sit a quarter spacing off their lattice points or on them, so
// that face planes of some boxes hold centres of others, seen from far away in such a
// plane: rows with an infinite component meet zero offsets, NaN entries the rule takes as
// the nearest, so the neighbours must leave those rows to every box.
TEST_P(PrunedAgreement, FarOriginsInPlanesThroughCentres)
{
    std::vector<Voxel> voxels = LatticeBlock(63, 4, 0.5f, HalfSize, {0.0f, 0.0f, 0.0f});
    std::mt19937 random(63);
    std::uniform_int_distribution<int> shift(-1, 1);
    for (Voxel& voxel : voxels)
        for (float* coordinate : {&voxel.position.x, &voxel.position.y, &voxel.position.z})
            *coordinate += 0.25f * HalfSize * 2.0f * static_cast<float>(shift(random));
    Initialize(voxels, HalfSize);
    for (const Vec3& origin :
         {Vec3{-9e8f, 130.0f, 110.0f}, Vec3{-9e8f, 150.0f, 110.0f}, Vec3{-2e8f, 80.0f, 110.0f},
          Vec3{-6e8f, 0.0f, 110.0f}, Vec3{-6e8f, 20.0f, 110.0f}})
        ExpectUpdate("quarter-shifted block", voxels, origin, Path::Far);
}

// Far origins off the lattice: a scene jittered by a whole half size, laid out with its own
// half size and others (zero and negative too, which no grid takes and only the scan's
// literal lanes are exact for).
TEST_P(PrunedAgreement, FarOriginsOffTheLattice)
{
    std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    JitterPositions(voxels, 1.0f, HalfSize);
    struct FarCase
    {
        float halfSize;
        Vec3 origin;
        Path path;
    };
    const FarCase cases[] = {
        {.halfSize = HalfSize, .origin = {2e4f, 10.0f, 0.0f}, .path = Path::Walk},
        {.halfSize = HalfSize, .origin = {1e8f, 10.0f, 0.0f}, .path = Path::Far},
        {.halfSize = HalfSize, .origin = {3e8f, -15.0f, 7.0f}, .path = Path::Far},
        {.halfSize = HalfSize, .origin = {1e9f, 10.0f, 0.0f}, .path = Path::Far},
        {.halfSize = HalfSize, .origin = {1e20f, 10.0f, 0.0f}, .path = Path::Far},
        {.halfSize = HalfSize, .origin = {0.0f, -1e30f, 0.0f}, .path = Path::Far},
        {.halfSize = 10.0f, .origin = {1e9f, 10.0f, 0.0f}, .path = Path::Far},
        {.halfSize = 10.0f, .origin = {-400.0f, 300.0f, 700.0f}, .path = Path::Walk},
        {.halfSize = 0.0f, .origin = {3e8f, 10.0f, 0.0f}, .path = Path::Scan},
        {.halfSize = -5.0f, .origin = {1e8f, 10.0f, 0.0f}, .path = Path::Scan},
        {.halfSize = -5.0f, .origin = {300.0f, 10.0f, 0.0f}, .path = Path::Scan},
    };
    for (const FarCase& c : cases)
    {
        Initialize(voxels, c.halfSize);
        ExpectUpdate("jitter 1", voxels, c.origin, c.path);
    }
}

// Sparse blocks seen from 10^7 to 10^8 away, where the offsets round to whole units and
// more: boxes the exact ray passes by are hit, so only the rounding margin finds them.
TEST_P(PrunedAgreement, SparseBlocksFromFarAway)
{
    struct SparseCase
    {
        uint32_t seed;
        float fill;
        Vec3 origin;
    };
    const SparseCase cases[] = {
        {.seed = 5000, .fill = 0.1f, .origin = {-61270332.0f, 3832096.25f, 33303204.0f}},
        {.seed = 5003, .fill = 0.1f, .origin = {-15390505.0f, -8173920.5f, 4013020.75f}},
        {.seed = 5009, .fill = 0.1f, .origin = {13958111.0f, -1547550.25f, 3252083.5f}},
        {.seed = 5009, .fill = 0.1f, .origin = {-26762030.0f, -36277552.0f, -17016102.0f}},
        {.seed = 5010, .fill = 0.3f, .origin = {-13275850.0f, -39649512.0f, -14081439.0f}},
    };
    for (const SparseCase& c : cases)
    {
        const std::vector<Voxel> voxels = LatticeBlock(c.seed, 12, c.fill, HalfSize, {0.0f, 0.0f, 0.0f});
        Initialize(voxels, HalfSize);
        ExpectUpdate("sparse block " + std::to_string(c.seed), voxels, c.origin, Path::Walk);
    }
}

// Sparse blocks 10^7 and 7 x 10^7 to 8.3 x 10^7 from the world origin, seen from origins
// near it: the offsets' rounding grows with the boxes' coordinates, not with the origin's
// distance alone, and beyond 2^26 even c - h rounds. Each origin makes one box the exact ray
// passes by hit, which only the margin's full coordinate term finds.
TEST_P(PrunedAgreement, FarScenesFromOriginsNearTheWorldOrigin)
{
    struct FarSceneCase
    {
        uint32_t seed;
        float fill;
        Vec3 corner;
        Vec3 origin;
    };
    const FarSceneCase cases[] = {
        {.seed = 120,
         .fill = 0.0754885972f,
         .corner = {-7568360.0f, 9283720.0f, -1342720.0f},
         .origin = {663.552917f, -181.090408f, -991.383118f}},
        {.seed = 120,
         .fill = 0.0754885972f,
         .corner = {-7568360.0f, 9283720.0f, -1342720.0f},
         .origin = {103.932137f, 836.449646f, 171.594696f}},
        {.seed = 377,
         .fill = 0.200200826f,
         .corner = {-71935360.0f, 79379880.0f, -81095800.0f},
         .origin = {-379.810089f, 69.9655762f, 155.676636f}},
        {.seed = 542,
         .fill = 0.197169363f,
         .corner = {69906480.0f, -81904880.0f, 80523480.0f},
         .origin = {763.804871f, 171.99826f, -883.207886f}},
        {.seed = 1196,
         .fill = 0.223934412f,
         .corner = {82342000.0f, 80653240.0f, -69182320.0f},
         .origin = {-179.774277f, -444.83667f, -59.7250595f}},
        {.seed = 2500,
         .fill = 0.0727936849f,
         .corner = {-81894400.0f, -81871200.0f, 74539000.0f},
         .origin = {-312.23822f, -652.657837f, -612.211304f}},
        {.seed = 2745,
         .fill = 0.214440092f,
         .corner = {71368760.0f, -68362600.0f, -68500640.0f},
         .origin = {-651.049072f, -193.719376f, -635.670105f}},
        {.seed = 2945,
         .fill = 0.259984583f,
         .corner = {-82893600.0f, 69753160.0f, -81308080.0f},
         .origin = {-939.567505f, -640.946716f, 668.617493f}},
        {.seed = 2963,
         .fill = 0.038714774f,
         .corner = {81187520.0f, 72431640.0f, -79538880.0f},
         .origin = {-559.211182f, -875.732544f, -947.31427f}},
    };
    for (const FarSceneCase& c : cases)
    {
        const std::vector<Voxel> voxels = LatticeBlock(c.seed, 12, c.fill, HalfSize, c.corner);
        Initialize(voxels, HalfSize);
        ExpectUpdate("far block " + std::to_string(c.seed), voxels, c.origin, Path::Walk);
    }
}

// Sparse blocks jittered by half a half size: boxes reach a quarter cell into the empty
// cubes a walk jumps across, and rays that graze such a cube's faces hit them there.
TEST_P(PrunedAgreement, JitteredSparseBlocks)
{
    struct SparseCase
    {
        uint32_t seed;
        float fill;
        Vec3 origin;
    };
    const SparseCase cases[] = {
        {.seed = 9000, .fill = 0.08f, .origin = {-269.709045f, 1210.8175f, 196.168823f}},
        {.seed = 9001, .fill = 0.03f, .origin = {390.948975f, 794.117432f, -289.796631f}},
        {.seed = 9004, .fill = 0.08f, .origin = {1032.29871f, 1146.51831f, 129.14447f}},
        {.seed = 9007, .fill = 0.03f, .origin = {-103.71582f, -411.258606f, -404.961884f}},
    };
    for (const SparseCase& c : cases)
    {
        std::vector<Voxel> voxels = LatticeBlock(c.seed, 16, c.fill, HalfSize, {0.0f, 0.0f, 0.0f});
        JitterPositions(voxels, 0.5f, HalfSize);
        Initialize(voxels, HalfSize);
        ExpectUpdate("jittered sparse block " + std::to_string(c.seed), voxels, c.origin, Path::Walk);
    }
}

// Rows towards a box that holds the origin enter at 0; the row through the centre has a
// NaN inverse and takes the full scan; origins on face planes make zero offsets.
TEST_P(PrunedAgreement, OriginsInsideBoxesAndOnFacePlanes)
{
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    const Vec3 c = BlockCorner(voxels);
    const float h = HalfSize;
    Initialize(voxels, h);
    const Vec3 origins[] = {
        c + Vec3{3.0f, 5.0f, 7.0f},
        c,
        c + Vec3{h, 0.0f, 0.0f},
        c + Vec3{h, 5.0f, 7.0f},
        c + Vec3{h, h, 7.0f},
        c + Vec3{h, h, h},
        c + Vec3{-h, 0.0f, 2.0f * h},
        c + Vec3{2.0f * h, 0.0f, 0.0f},
        c + Vec3{h, 3.0f * h, -0.5f},
        // Face planes of the outermost boxes, from outside the scene.
        {1010.0f, h, 130.0f},
        {-h, h, 600.0f},
    };
    for (const Vec3& origin : origins)
        ExpectUpdate("small", voxels, origin, Path::Walk);
}

// Centres a quarter spacing off their lattice points, so that the face plane of box 2 holds
// the centre of box 1: the row of box 1 from an origin in that plane has an infinite z
// component and box 2 a zero z offset, a NaN entry, which the rule takes as the nearest.
TEST_P(PrunedAgreement, NaNEntryFromAFacePlaneThroughTheOrigin)
{
    const std::vector<Voxel> voxels = {
        {{0.0f, 0.0f, -200.0f}, {0.5f, 0.5f, 0.5f}},
        {{0.0f, 80.0f, 10.0f}, {0.5f, 0.5f, 0.5f}},
        {{40.0f, 80.0f, 30.0f}, {0.5f, 0.5f, 0.5f}},
        {{-80.0f, 40.0f, 0.0f}, {0.5f, 0.5f, 0.5f}},
    };
    Initialize(voxels, HalfSize);
    ExpectUpdate("face plane through a centre", voxels, {200.0f, 87.0f, 10.0f}, Path::Walk);
    ExpectUpdate("face plane through a centre", voxels, {-300.0f, 75.0f, 10.0f}, Path::Walk);
    EXPECT_TRUE(pruned->IsCulled(1));
    // The same from far away, where the neighbours must leave such rows to every box.
    for (const Vec3& origin : {Vec3{2e8f, 87.0f, 10.0f}, Vec3{-3e8f, 75.0f, 10.0f}, Vec3{2e8f, 80.0f, 10.0f},
                               Vec3{1e9f, 80.0f, 50.0f}, Vec3{40.0f, 3e8f, 10.0f}})
        ExpectUpdate("face plane through a centre", voxels, origin, Path::Far);
}

TEST_P(PrunedAgreement, UpdatesInARowWithOtherOrigins)
{
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    Initialize(voxels, HalfSize);
    // Walk, neighbours, walk again: no path may lean on what another left. Update's half
    // size is not read: the boxes stay Initialize's.
    ExpectUpdate("small", voxels, LightPosition(30.0f), Path::Walk);
    ExpectUpdate("small", voxels, LightPosition(210.0f), Path::Walk);
    ExpectUpdate("small", voxels, {1e9f, 10.0f, 0.0f}, Path::Far);
    ExpectUpdate("small", voxels, {5e7f, 10.0f, 0.0f}, Path::Walk);
    settings.voxelHalfSize = 10.0f;
    ExpectUpdate("small", voxels, LightPosition(30.0f), Path::Walk);
    ExpectUpdate("small", voxels, {3e8f, 10.0f, 0.0f}, Path::Far);
    settings.voxelHalfSize = 40.0f;
    ExpectUpdate("small", voxels, LightPosition(210.0f), Path::Walk);
    settings.voxelHalfSize = HalfSize;
    ExpectUpdate("small", voxels, LightPosition(30.0f), Path::Walk);
}

TEST_P(PrunedAgreement, SecondInitializeWithAnotherScene)
{
    const std::vector<Voxel> small = BuildScene(SceneSize::Small, HalfSize);
    const std::vector<Voxel> block = LatticeBlock(9, 8, 0.6f, 0.25f, {1.0f, -2.0f, 3.0f});
    std::vector<Voxel> jittered = small;
    JitterPositions(jittered, 1.0f, HalfSize);
    Initialize(small, HalfSize);
    ExpectUpdate("small", small, LightPosition(45.0f), Path::Walk);
    Initialize(block, 0.25f);
    ExpectUpdate("second block", block, {2.0f, 1.0f, 0.5f}, Path::Walk);
    Initialize(jittered, HalfSize);
    ExpectUpdate("jitter 1", jittered, LightPosition(45.0f), Path::Walk);
    Initialize(small, HalfSize);
    ExpectUpdate("small", small, LightPosition(45.0f), Path::Walk);
    // The same scene with another half size: cells of half the spacing, every other empty.
    Initialize(small, 10.0f);
    ExpectUpdate("small, half size 10", small, LightPosition(45.0f), Path::Walk);
}

// Cells of several boxes: the small scene twice (every box tied with its copy, the copy
// with the higher index culling the other), a block of boxes twice as wide as their
// spacing, and one crowded cell.
TEST_P(PrunedAgreement, DuplicatesAndOverlappingBoxes)
{
    const std::vector<Voxel> small = BuildScene(SceneSize::Small, HalfSize);
    std::vector<Voxel> twice = small;
    twice.insert(twice.end(), small.begin(), small.end());
    std::mt19937 random(11);
    std::shuffle(twice.begin(), twice.end(), random);
    Initialize(twice, HalfSize);
    for (const Vec3& origin : {LightPosition(0.0f), LightPosition(17.19f), LightPosition(250.0f),
                               BlockCorner(small) + Vec3{3.0f, 5.0f, 7.0f}, Vec3{5e8f, 10.0f, 0.0f}})
        ExpectUpdate("small twice", twice, origin, Path::Either);
    // Boxes of half size 20 on a lattice of spacing 20 (spacing of cells 40: several a cell).
    const std::vector<Voxel> dense = LatticeBlock(12, 9, 0.7f, 10.0f, {0.0f, 0.0f, 0.0f});
    Initialize(dense, HalfSize);
    for (const Vec3& origin : QuarterCellPoints(12, 24, HalfSize, {80.0f, 80.0f, 80.0f}, 30))
        ExpectUpdate("overlapping block", dense, origin, Path::Walk);
    std::vector<Voxel> crowd;
    for (int k = 0; k < 40; ++k)
        crowd.push_back({{static_cast<float>(k % 3), static_cast<float>(k % 5), static_cast<float>(k % 7)},
                         {0.5f, 0.5f, 0.5f}});
    Initialize(crowd, HalfSize);
    for (const Vec3& origin : {Vec3{200.0f, 30.0f, -10.0f}, Vec3{1.0f, 2.0f, 3.0f}, Vec3{0.0f, 0.0f, 500.0f}})
        ExpectUpdate("crowded cell", crowd, origin, Path::Either);
}

// The walks in lanes against the scalar walk they mirror, row by row: the same answer and the
// same slab tests for every row the grid lets walk, lattice and jittered, near and far.
TEST_P(PrunedAgreement, WalksInLanesAnswerAsTheScalarWalk)
{
    struct WalkCase
    {
        float jitter;
        Vec3 origin;
    };
    const WalkCase cases[] = {
        {.jitter = 0.0f, .origin = LightPosition(0.0f)},   {.jitter = 0.0f, .origin = LightPosition(17.19f)},
        {.jitter = 0.0f, .origin = {1e7f, 10.0f, 0.0f}},   {.jitter = 0.3f, .origin = LightPosition(100.0f)},
        {.jitter = 1.0f, .origin = LightPosition(250.0f)},
    };
    for (const WalkCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "jitter " << c.jitter << ", origin (" << c.origin.x << ", "
                                          << c.origin.y << ", " << c.origin.z << ")");
        std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
        JitterPositions(voxels, c.jitter, HalfSize);
        std::vector<float> x, y, z;
        for (const Voxel& voxel : voxels)
        {
            x.push_back(voxel.position.x);
            y.push_back(voxel.position.y);
            z.push_back(voxel.position.z);
        }
        PrunedGrid grid;
        ASSERT_TRUE(grid.Build(x.data(), y.data(), z.data(), x.size(), HalfSize));
        GridFrame frame;
        ASSERT_TRUE(grid.Frame(c.origin, frame));
        WalkGroup group;
        group.grid = &grid;
        group.origin = c.origin;
        group.halfSize = HalfSize;
        group.count = 0;
        uint64_t walked = 0;
        const auto walkGroup = [&]
        {
            bool found[WalkGroupRows];
            uint64_t laneTests = 0, scalarTests = 0;
            WalkGroupInLanes(group, frame, found, laneTests);
            for (size_t k = 0; k < group.count; ++k)
                EXPECT_EQ(found[k], WalkFindsWitness({grid, c.origin, HalfSize, group.record[k],
                                                      group.voxel[k], group.inverse[k], group.entry[k]},
                                                     frame, scalarTests))
                    << "record " << group.record[k];
            EXPECT_EQ(laneTests, scalarTests);
            walked += group.count;
            group.count = 0;
        };
        for (uint32_t record = 0; record < grid.RecordCount(); ++record)
        {
            const BoxRecord& box = grid.Records()[record];
            const Vec3 inverse = InverseDirection(c.origin, {box.x, box.y, box.z});
            const SlabSpan own = SlabTest(OffsetsOf({box.x, box.y, box.z}, HalfSize, c.origin), inverse);
            bool walkable = own.Hit() && own.entry <= FLT_MAX;
            for (float component : {inverse.x, inverse.y, inverse.z})
                walkable = walkable && std::fabs(component) >= WalkInverseLow &&
                           std::fabs(component) <= WalkInverseHigh;
            if (walkable)
                group.Add(record, box.index, inverse, own.entry);
            if (group.count == WalkGroupRows)
                walkGroup();
        }
        walkGroup();
        EXPECT_GT(walked, grid.RecordCount() / 2);
    }
}

// A short Update on many lent threads runs on the caller alone and wakes nobody; the same
// rows shared (as the tables run them) give the same flags.
TEST(PrunedThreadsAgreement, AShortUpdateOnManyThreadsRunsOnTheCallerAlone)
{
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    Settings settings;
    settings.voxelHalfSize = HalfSize;
    WorkerPool pool(8);
    LogicPruned pruned;
    pruned.LendWorkers(&pool);
    ASSERT_TRUE(pruned.Initialize(settings, voxels));
    const std::vector<uint8_t> expected = ReferenceCulled(voxels, LightPosition(30.0f), HalfSize);
    for (bool share : {false, true})
    {
        SCOPED_TRACE(share ? "shared" : "alone");
        pruned.ShareShortUpdates(share);
        EXPECT_EQ(pruned.Update(settings, LightPosition(30.0f)), CulledCount(expected));
        EXPECT_TRUE(SameFlags(expected, FlagsOf(pruned), voxels));
        EXPECT_EQ(pruned.Paths() & LogicPruned::Walk, LogicPruned::Walk);
        if (!share)
        {
            EXPECT_EQ(pruned.LastUpdateThreadCount(), 1u);
        }
    }
}

std::vector<std::tuple<int64_t, uint32_t>> TargetsAndThreads()
{
    std::vector<std::tuple<int64_t, uint32_t>> cases;
    for (int64_t target : hwy::SupportedAndGeneratedTargets())
        for (uint32_t threads : {1u, 2u, 0u})
            cases.push_back({target, threads});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Targets, PrunedAgreement, ::testing::ValuesIn(TargetsAndThreads()),
                         [](const ::testing::TestParamInfo<std::tuple<int64_t, uint32_t>>& info)
                         {
                             const uint32_t threads = std::get<1>(info.param);
                             return std::string(hwy::TargetName(std::get<0>(info.param))) + "_" +
                                    (threads == 0 ? std::string("AllThreads")
                                                  : "Threads" + std::to_string(threads));
                         });

} // namespace
} // namespace Tmpl
