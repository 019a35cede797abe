// The table of designs: one row per type and name, keys that no other control of the window
// takes, and look-ups that find each row; the scalar design runs the reference loop of the
// same columns, so it gives the SIMD design's flags.
#include <gtest/gtest.h>

#include "logic/Designs.h"
#include "logic/Scene.h"
#include "logic/dod/LogicDOD.h"

#include <set>
#include <string>

namespace Tmpl
{
namespace
{

TEST(DesignsTest, RowsAreUniqueAndTheLookUpsFindThem)
{
    std::set<std::string> names;
    std::set<LogicType> types;
    std::set<char> keys;
    for (const Design& design : Designs())
    {
        SCOPED_TRACE(design.name);
        EXPECT_TRUE(names.insert(design.name).second);
        EXPECT_TRUE(types.insert(design.type).second);
        EXPECT_EQ(&DesignOf(design.type), &design);
        EXPECT_EQ(FindDesign(design.name), &design);
        EXPECT_EQ(LogicShortName(design.type), std::string(design.name));
        EXPECT_NE(std::string(design.title), "");
        EXPECT_NE(std::string(design.step), "");
        EXPECT_NE(std::string(design.optionHelp), "");
        EXPECT_NE(std::string(design.description), "");
        EXPECT_GT(design.bytesPerVoxel, 0u);
        ASSERT_NE(design.make, nullptr);
        EXPECT_NE(design.make(), nullptr);
        if (design.key == 0)
            continue;
        EXPECT_TRUE(keys.insert(design.key).second) << design.key;
        // The window's other keys, and letters only: a key code is its upper-case letter.
        EXPECT_EQ(std::string("ADWSJKCFGHTB").find(design.key), std::string::npos) << design.key;
        EXPECT_TRUE(design.key >= 'A' && design.key <= 'Z') << design.key;
        EXPECT_NE(design.keyHelp, nullptr);
    }
    EXPECT_EQ(FindDesign("dod_scalar"), nullptr);
    EXPECT_EQ(FindDesign("DOD"), nullptr);
}

// The ladder in order, each step one change from the step before.
TEST(DesignsTest, LadderRunsFromObjectsToThePrunedGrid)
{
    std::vector<std::string> names;
    for (const Design& design : Designs())
        names.push_back(design.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ood", "dod-scalar", "dod", "pruned"}));
    EXPECT_EQ(LadderStep(LogicType::ObjectOriented), 1u);
    EXPECT_EQ(LadderStep(LogicType::DataOrientedScalar), 2u);
    EXPECT_EQ(LadderStep(LogicType::DataOriented), 3u);
    EXPECT_EQ(LadderStep(LogicType::Pruned), 4u);
    // V moves between the two loops over the same columns.
    EXPECT_EQ(DesignOf(LogicType::DataOrientedScalar).key, 'V');
    EXPECT_EQ(DesignOf(LogicType::DataOrientedScalar).back, LogicType::DataOriented);
}

// Through the Logic interface, as the program and the benchmark call it: the scalar design is
// the reference loop, and the SIMD design's flags are the same.
TEST(DesignsTest, ScalarDesignRunsTheReferenceLoopOfTheSameColumns)
{
    Settings settings;
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, settings.voxelHalfSize);
    const std::unique_ptr<Logic> scalar = DesignOf(LogicType::DataOrientedScalar).make();
    const std::unique_ptr<Logic> simd = DesignOf(LogicType::DataOriented).make();
    ASSERT_TRUE(scalar->Initialize(settings, voxels));
    ASSERT_TRUE(simd->Initialize(settings, voxels));
    for (const Vec3 origin : {Vec3{1000.0f, 10.0f, 0.0f}, Vec3{-500.0f, 10.0f, 866.0f}})
    {
        const uint64_t culled = scalar->Update(settings, origin);
        EXPECT_EQ(culled, static_cast<LogicDOD&>(*simd).UpdateScalar(settings, origin));
        EXPECT_EQ(culled, simd->Update(settings, origin));
        const auto& a = static_cast<const LogicDOD&>(*scalar);
        const auto& b = static_cast<const LogicDOD&>(*simd);
        ASSERT_EQ(a.Count(), voxels.size());
        for (uint64_t k = 0; k < a.Count(); ++k)
            ASSERT_EQ(a.IsCulled(k), b.IsCulled(k)) << k;
    }
}

} // namespace
} // namespace Tmpl
