// The culled sets never differ: the data-oriented SIMD update and the pruned logic under
// every instruction set this processor offers, and every logic on 1, 2 and all threads,
// against the rule in Logic.h (read one box at a time in OcclusionReference.h) over lattice scenes full of
// ties and non-finite rays, the generated scenes with their origin table, and scenes made to sit on the
// pruned logic's cell borders, grazing rays and the limits of the values it serves; and every design
// keeps Initialize's half size when Update's settings carry another.
#include <gtest/gtest.h>

#include "LentWorkers.h"

#include "OcclusionReference.h"
#include "hwy/highway.h"
#include "hwy/targets.h"
#include "logic/Scene.h"
#include "logic/dod/LogicDOD.h"
#include "logic/dod/LogicDODScalar.h"
#include "logic/ood/LogicOOP.h"
#include "logic/pruned/LogicPruned.h"

#include <cfloat>
#include <memory>

namespace Tmpl
{
namespace
{

using namespace Testing;

std::string ThreadsName(uint32_t threads)
{
    return threads == 0 ? "AllThreads" : "Threads" + std::to_string(threads);
}

std::vector<NamedOrigin> OriginTable(const std::vector<Voxel>& voxels, std::initializer_list<int> degrees)
{
    std::vector<NamedOrigin> origins = LightOrigins(degrees);
    for (const NamedOrigin& origin : GridOrigins(voxels))
        origins.push_back(origin);
    return origins;
}

// Voxel counts around the lane widths (4, 8, 16) and the blocks of rows the SIMD loop
// scans together, so that full vectors, tails and partial blocks all occur.
const int LatticeVoxelCounts[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 67, 100, 150};

// One SIMD target (made the only one the dispatcher may pick) and one thread count.
struct TargetThreads
{
    int64_t target;
    uint32_t threads;
};

void PrintTo(const TargetThreads& c, std::ostream* out)
{
    *out << hwy::TargetName(c.target) << ", " << ThreadsName(c.threads);
}

std::vector<TargetThreads> TargetsAndThreads()
{
    std::vector<TargetThreads> cases;
    for (int64_t target : hwy::SupportedAndGeneratedTargets())
        for (uint32_t threads : {1u, 2u, 0u})
            cases.push_back({target, threads});
    return cases;
}

class SimdAgreement : public ::testing::TestWithParam<TargetThreads>
{
protected:
    void SetUp() override
    {
        hwy::SetSupportedTargetsForTest(GetParam().target);
        workers.Lend(GetParam().threads, *dod, *pruned);
    }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }

    void Check(const std::vector<Voxel>& voxels, const Vec3& origin, float halfSize = HalfSize)
    {
        const std::vector<uint8_t> expected = ReferenceCulled(voxels, origin, halfSize);
        settings.voxelHalfSize = halfSize;
        ASSERT_TRUE(dod->Initialize(settings, voxels));
        EXPECT_EQ(dod->Update(settings, origin), CulledCount(expected)) << "data-oriented";
        EXPECT_TRUE(SameFlags(expected, FlagsOf(*dod), voxels)) << "data-oriented";
        ASSERT_TRUE(pruned->Initialize(settings, voxels));
        EXPECT_EQ(pruned->Update(settings, origin), CulledCount(expected)) << "pruned";
        EXPECT_TRUE(SameFlags(expected, FlagsOf(*pruned), voxels)) << "pruned";
    }

    void CheckScene(SceneSize size, std::initializer_list<int> degrees)
    {
        const std::vector<Voxel> voxels = BuildScene(size, HalfSize);
        for (const NamedOrigin& origin : OriginTable(voxels, degrees))
        {
            SCOPED_TRACE(origin.name);
            Check(voxels, origin.origin);
        }
    }

    Settings settings;
    LentWorkers workers;
    std::unique_ptr<LogicDOD> dod = std::make_unique<LogicDOD>();
    std::unique_ptr<LogicPruned> pruned = std::make_unique<LogicPruned>();
};

TEST_P(SimdAgreement, DispatchRunsTheRequestedTarget)
{
    Check(BuildScene(SceneSize::Small, HalfSize), LightPosition(20.0f));
    EXPECT_STREQ(LogicDOD::SimdTargetName(), hwy::TargetName(GetParam().target));
    hwy::ChosenTarget requested;
    requested.Update(GetParam().target);
    EXPECT_EQ(hwy::GetChosenTarget().GetIndex(), requested.GetIndex());
}

TEST_P(SimdAgreement, LatticeScenes)
{
    uint32_t seed = 1;
    for (int voxelCount : LatticeVoxelCounts)
        for (int repeat = 0; repeat < 3; ++repeat, ++seed)
        {
            const LatticeCase lattice = MakeLatticeCase(seed, voxelCount, 16);
            for (const Vec3& origin : lattice.origins)
            {
                SCOPED_TRACE(::testing::Message()
                             << "seed " << seed << ", " << voxelCount << " voxels, origin (" << origin.x
                             << ", " << origin.y << ", " << origin.z << ")");
                Check(lattice.voxels, origin);
            }
        }
}

TEST_P(SimdAgreement, SmallScene)
{
    CheckScene(SceneSize::Small, {0, 45, 90, 135, 180, 225, 270, 315});
}

TEST_P(SimdAgreement, MediumScene)
{
    CheckScene(SceneSize::Medium, {135});
}

TEST_P(SimdAgreement, LargeScene)
{
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Large, HalfSize);
    Check(voxels, LightPosition(0.0f));
    Check(voxels, BlockCorner(voxels));
}

// Grid-aligned boxes in a block bigger than one cube-map cell, seen from lattice points on
// their faces, edges and corners and outside: rays that graze edges and corners, enter
// through shared faces (ties) or run in face planes (NaN products), in every direction.
TEST_P(SimdAgreement, GridBlockFromLatticePoints)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(-6, 6);
    std::vector<Voxel> voxels;
    for (int k = 0; k < 700; ++k)
        voxels.push_back(
            {{cell(random) * 2 * HalfSize, cell(random) * 2 * HalfSize, cell(random) * 2 * HalfSize},
             {0.5f, 0.5f, 0.5f}});
    std::uniform_int_distribution<int> point(-40, 40);
    for (int k = 0; k < 12; ++k)
    {
        const Vec3 origin = {point(random) * 10.0f, point(random) * 10.0f, point(random) * 10.0f};
        SCOPED_TRACE(::testing::Message()
                     << "origin (" << origin.x << ", " << origin.y << ", " << origin.z << ")");
        Check(voxels, origin);
    }
    Check(voxels, {1000.0f, 20.0f, 0.0f});
    Check(voxels, {-700.0f, -700.0f, 700.0f});
}

// Boxes whose centres, seen from the origin, lie on the borders of the finest cells
// (face coordinate 2k / 64 - 1 and a float step to either side) and on the cube's edges
// and corners, one behind the other so that the pruned logic must keep every one.
TEST_P(SimdAgreement, BoxesOnCellBordersAndCubeEdges)
{
    std::vector<Voxel> voxels;
    const float distances[] = {300.0f, 347.0f, 500.0f};
    for (int k = 0; k <= 64; k += 3)
        for (float distance : distances)
        {
            const float u = (2.0f * static_cast<float>(k) / 64.0f - 1.0f) * distance;
            for (float v : {std::nextafter(u, -INFINITY), u, std::nextafter(u, INFINITY)})
            {
                voxels.push_back({{distance, v, 0.5f * v}, {0.5f, 0.5f, 0.5f}});
                voxels.push_back({{-v, distance, v}, {0.5f, 0.5f, 0.5f}});
            }
        }
    for (float distance : distances)
        for (float delta : {-1.0f, 0.0f, 1.0f})
        {
            voxels.push_back({{distance, distance + delta, 0.0f}, {0.5f, 0.5f, 0.5f}});
            voxels.push_back({{-distance, distance, distance + delta}, {0.5f, 0.5f, 0.5f}});
            voxels.push_back({{distance + delta, -distance, -distance}, {0.5f, 0.5f, 0.5f}});
        }
    Check(voxels, {0.0f, 0.0f, 0.0f});
    Check(voxels, {0.25f, -0.5f, 0.125f});
    Check(voxels, {20.0f, 20.0f, 20.0f});
}

// Values outside what the pruned grid serves: every row of such an Update, or the rows
// concerned, go to the scan's literal form over every box, as the data-oriented lanes do.
TEST_P(SimdAgreement, ValuesBeyondThePrunedRange)
{
    const LatticeCase lattice = MakeLatticeCase(99, 40, 4);
    SCOPED_TRACE("negative half size");
    for (const Vec3& origin : lattice.origins)
        Check(lattice.voxels, origin, -HalfSize);
    std::vector<Voxel> voxels = lattice.voxels;
    // An offset that overflows to infinity, and one beyond 2^64.
    voxels.push_back({{FLT_MAX, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}});
    SCOPED_TRACE("infinite offset");
    Check(voxels, {-FLT_MAX / 2.0f, 0.0f, 0.0f});
    voxels.back().position = {1e20f, 30.0f, 0.0f};
    SCOPED_TRACE("offset beyond 2^64");
    Check(voxels, {0.0f, 10.0f, 0.0f});
    // Distance components far below the others: inverse components beyond 2^32.
    std::vector<Voxel> thin = lattice.voxels;
    thin.push_back({{40.0f, 1e-30f, 0.0f}, {0.5f, 0.5f, 0.5f}});
    thin.push_back({{-80.0f, 0.0f, 1e-35f}, {0.5f, 0.5f, 0.5f}});
    SCOPED_TRACE("thin components");
    Check(thin, {0.0f, 0.0f, 0.0f});
    Check(thin, {1e-38f, 0.0f, 0.0f});
}

// Finite origins so far away that the squared distance to every voxel overflows: the inverse
// directions are infinite, and a ray can miss its own box or enter it only at infinity.
const Vec3 OverflowingOrigins[] = {
    {1e20f, 0.0f, 0.0f},     {HalfSize, 0.0f, 1e20f},        {HalfSize, HalfSize, -1e20f},
    {60.0f, -20.0f, 2e19f},  {0.0f, 3e38f, HalfSize},        {1e30f, 1e30f, 1e30f},
    {-3.4e38f, 20.0f, 0.0f}, {-HalfSize, -2e19f, -HalfSize},
};

// Scenes and origins that must take the literal form instead of the fast SIMD scan: boxes turned
// inside out by a negative half size, and box offsets that are infinite or overflow.
struct OutsideCase
{
    const char* name;
    std::vector<Voxel> voxels;
    float halfSize;
    Vec3 origin;
};

std::vector<OutsideCase> OutsideTheSimdPreconditions()
{
    const std::vector<Voxel> small = BuildScene(SceneSize::Small, HalfSize);
    const Vec3 light = LightPosition(30.0f);
    std::vector<Voxel> infinite = small;
    infinite[5].position.y = INFINITY;
    infinite[700].position.x = -INFINITY;
    std::vector<Voxel> notANumber = small;
    // Last, so that the rule's NaN entry, which every later box would replace, stays.
    notANumber.back().position.z = NAN;
    std::vector<Voxel> huge = small;
    huge[3].position.z = 1e38f;
    huge[800].position.x = -3e38f;
    return {
        {"NegativeHalfSize", small, -HalfSize, light},
        {"NegativeHalfSizeInsideAVoxel", small, -HalfSize, BlockCorner(small) + Vec3{3.0f, 5.0f, 7.0f}},
        {"InfiniteCoordinate", infinite, HalfSize, light},
        {"NaNCoordinate", notANumber, HalfSize, light},
        {"Coordinate1e38", huge, HalfSize, light},
        {"Coordinate1e38FromFarAway", huge, HalfSize, {0.0f, 0.0f, -3e38f}},
    };
}

// One logic against the reference for one scene, half size and origin.
template <typename L>
void ExpectReferenceFlags(L& logic, uint64_t (L::*update)(const Settings&, const Vec3&), Settings settings,
                          const std::vector<Voxel>& voxels, float halfSize, const Vec3& origin)
{
    settings.voxelHalfSize = halfSize;
    const std::vector<uint8_t> expected = ReferenceCulled(voxels, origin, halfSize);
    ASSERT_TRUE(logic.Initialize(settings, voxels));
    EXPECT_EQ((logic.*update)(settings, origin), CulledCount(expected));
    EXPECT_TRUE(SameFlags(expected, FlagsOf(logic), voxels));
}

std::string Describe(const Vec3& origin)
{
    return ::testing::PrintToString(std::vector<float>{origin.x, origin.y, origin.z});
}

TEST_P(SimdAgreement, OriginsWhoseSquaredDistanceOverflows)
{
    const std::vector<Voxel> small = BuildScene(SceneSize::Small, HalfSize);
    const LatticeCase lattice = MakeLatticeCase(11, 150, 1);
    for (const Vec3& origin : OverflowingOrigins)
    {
        SCOPED_TRACE("origin " + Describe(origin));
        ExpectReferenceFlags(*dod, &LogicDOD::Update, settings, small, HalfSize, origin);
        ExpectReferenceFlags(*dod, &LogicDOD::Update, settings, lattice.voxels, HalfSize, origin);
        ExpectReferenceFlags(*pruned, &LogicPruned::Update, settings, small, HalfSize, origin);
        ExpectReferenceFlags(*pruned, &LogicPruned::Update, settings, lattice.voxels, HalfSize, origin);
    }
}

TEST_P(SimdAgreement, ScenesOutsideTheSimdPreconditions)
{
    for (const OutsideCase& c : OutsideTheSimdPreconditions())
    {
        SCOPED_TRACE(std::string(c.name) + ", origin " + Describe(c.origin));
        ExpectReferenceFlags(*dod, &LogicDOD::Update, settings, c.voxels, c.halfSize, c.origin);
        ExpectReferenceFlags(*pruned, &LogicPruned::Update, settings, c.voxels, c.halfSize, c.origin);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SimdAgreement, ::testing::ValuesIn(TargetsAndThreads()),
                         [](const ::testing::TestParamInfo<TargetThreads>& info) {
                             return std::string(hwy::TargetName(info.param.target)) + "_" +
                                    ThreadsName(info.param.threads);
                         });

// The object-oriented logic and the data-oriented reference loop split across threads
// (one thread is covered with the rest of the logic tests).
class ThreadedAgreement : public ::testing::TestWithParam<uint32_t>
{
protected:
    void SetUp() override { workers.Lend(GetParam(), oop, *dod); }

    void Check(const std::vector<Voxel>& voxels, const Vec3& origin)
    {
        const std::vector<uint8_t> expected = ReferenceCulled(voxels, origin, HalfSize);
        ASSERT_TRUE(oop.Initialize(settings, voxels));
        EXPECT_EQ(oop.Update(settings, origin), CulledCount(expected)) << "object-oriented";
        EXPECT_TRUE(SameFlags(expected, FlagsOf(oop), voxels)) << "object-oriented";
        ASSERT_TRUE(dod->Initialize(settings, voxels));
        EXPECT_EQ(dod->UpdateScalar(settings, origin), CulledCount(expected)) << "data-oriented, scalar";
        EXPECT_TRUE(SameFlags(expected, FlagsOf(*dod), voxels)) << "data-oriented, scalar";
    }

    Settings settings;
    LentWorkers workers;
    LogicOOP oop;
    std::unique_ptr<LogicDOD> dod = std::make_unique<LogicDOD>();
};

TEST_P(ThreadedAgreement, LatticeScenes)
{
    uint32_t seed = 100;
    for (int voxelCount : LatticeVoxelCounts)
    {
        const LatticeCase lattice = MakeLatticeCase(seed++, voxelCount, 16);
        for (const Vec3& origin : lattice.origins)
        {
            SCOPED_TRACE(::testing::Message() << voxelCount << " voxels, origin (" << origin.x << ", "
                                              << origin.y << ", " << origin.z << ")");
            Check(lattice.voxels, origin);
        }
    }
}

TEST_P(ThreadedAgreement, SmallAndMediumScenes)
{
    for (SceneSize size : {SceneSize::Small, SceneSize::Medium})
    {
        const std::vector<Voxel> voxels = BuildScene(size, HalfSize);
        for (const NamedOrigin& origin : OriginTable(voxels, {0, 200}))
        {
            SCOPED_TRACE(std::string(SceneName(size)) + " " + origin.name);
            Check(voxels, origin.origin);
        }
    }
}

TEST_P(ThreadedAgreement, LargeScene)
{
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Large, HalfSize);
    Check(voxels, BlockCorner(voxels) + Vec3{HalfSize, 5.0f, 7.0f});
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadedAgreement, ::testing::Values(2u, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& info)
                         { return ThreadsName(info.param); });

// The object-oriented logic on one, two and all threads where its start from the source's
// own box needs care, and the scenes the data-oriented SIMD scan leaves to the literal form.
class ObjectOrientedAgreement : public ::testing::TestWithParam<uint32_t>
{
protected:
    void SetUp() override { workers.Lend(GetParam(), oop); }

    Settings settings;
    LentWorkers workers;
    LogicOOP oop;
};

TEST_P(ObjectOrientedAgreement, OriginsWhoseSquaredDistanceOverflows)
{
    const std::vector<Voxel> small = BuildScene(SceneSize::Small, HalfSize);
    const LatticeCase lattice = MakeLatticeCase(11, 150, 1);
    for (const Vec3& origin : OverflowingOrigins)
    {
        SCOPED_TRACE("origin " + Describe(origin));
        ExpectReferenceFlags(oop, &LogicOOP::Update, settings, small, HalfSize, origin);
        ExpectReferenceFlags(oop, &LogicOOP::Update, settings, lattice.voxels, HalfSize, origin);
    }
}

TEST_P(ObjectOrientedAgreement, ScenesOutsideTheSimdPreconditions)
{
    for (const OutsideCase& c : OutsideTheSimdPreconditions())
    {
        SCOPED_TRACE(std::string(c.name) + ", origin " + Describe(c.origin));
        ExpectReferenceFlags(oop, &LogicOOP::Update, settings, c.voxels, c.halfSize, c.origin);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ObjectOrientedAgreement, ::testing::Values(1u, 2u, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& info)
                         { return ThreadsName(info.param); });

// A half size in Update's settings unlike Initialize's: every design keeps Initialize's.
// One row per design; a design is a way to make it, run its Update and read its flags.
struct HalfSizeDesign
{
    const char* name;
    std::unique_ptr<Logic> (*make)();
    uint64_t (*update)(Logic& logic, const Settings& settings, const Vec3& origin);
    std::vector<uint8_t> (*flags)(const Logic& logic);
};

void PrintTo(const HalfSizeDesign& design, std::ostream* out)
{
    *out << design.name;
}

template <typename L> std::unique_ptr<Logic> Make()
{
    return std::make_unique<L>();
}

template <typename L> std::vector<uint8_t> Flags(const Logic& logic)
{
    return FlagsOf(static_cast<const L&>(logic));
}

uint64_t LogicUpdate(Logic& logic, const Settings& settings, const Vec3& origin)
{
    return logic.Update(settings, origin);
}

const HalfSizeDesign HalfSizeDesigns[] = {
    {.name = "ood", .make = Make<LogicOOP>, .update = LogicUpdate, .flags = Flags<LogicOOP>},
    {.name = "dod", .make = Make<LogicDOD>, .update = LogicUpdate, .flags = Flags<LogicDOD>},
    {.name = "dodScalar", .make = Make<LogicDODScalar>, .update = LogicUpdate, .flags = Flags<LogicDOD>},
    {.name = "pruned", .make = Make<LogicPruned>, .update = LogicUpdate, .flags = Flags<LogicPruned>},
};

class HalfSizeAgreement : public ::testing::TestWithParam<std::tuple<HalfSizeDesign, uint32_t>>
{
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(HalfSizeAgreement, UpdateKeepsTheHalfSizeOfInitialize)
{
    const auto& [design, threads] = GetParam();
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    for (int64_t target : hwy::SupportedAndGeneratedTargets())
    {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        LentWorkers workers;
        const std::unique_ptr<Logic> logic = design.make();
        workers.Lend(threads, *logic);
        Settings settings;
        settings.voxelHalfSize = HalfSize;
        ASSERT_TRUE(logic->Initialize(settings, voxels));
        settings.voxelHalfSize = HalfSize / 2.0f;
        for (const NamedOrigin& origin : LightOrigins({0, 135, 250}))
        {
            SCOPED_TRACE(origin.name);
            const std::vector<uint8_t> expected = ReferenceCulled(voxels, origin.origin, HalfSize);
            // Otherwise a design reading Update's half size would pass unseen.
            ASSERT_NE(CulledCount(expected),
                      CulledCount(ReferenceCulled(voxels, origin.origin, HalfSize / 2.0f)));
            EXPECT_EQ(design.update(*logic, settings, origin.origin), CulledCount(expected));
            EXPECT_TRUE(SameFlags(expected, design.flags(*logic), voxels));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, HalfSizeAgreement,
    ::testing::Combine(::testing::ValuesIn(HalfSizeDesigns), ::testing::Values(1u, 2u, 0u)),
    [](const ::testing::TestParamInfo<std::tuple<HalfSizeDesign, uint32_t>>& info)
    { return std::string(std::get<0>(info.param).name) + "_" + ThreadsName(std::get<1>(info.param)); });

} // namespace
} // namespace Tmpl
