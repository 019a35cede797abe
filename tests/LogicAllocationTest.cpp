// Updates allocate nothing once a scene size has been seen: every allocation of this test
// program is counted, and the count must not move across later Updates of any logic.
#include <gtest/gtest.h>

#include "LentWorkers.h"

#include "OcclusionReference.h"
#include "logic/Scene.h"
#include "logic/dod/LogicDOD.h"
#include "logic/dod/LogicDODScalar.h"
#include "logic/ood/LogicOOP.h"
#include "logic/pruned/LogicPruned.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace
{
std::atomic<uint64_t> allocations{0};
} // namespace

void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
    std::free(block);
}

namespace Tmpl
{
namespace
{

using namespace Testing;

template <typename L> class UpdateAllocation : public ::testing::Test
{
protected:
    LentWorkers workers;
    std::unique_ptr<L> logic = std::make_unique<L>();
};

using Logics = ::testing::Types<LogicOOP, LogicDODScalar, LogicDOD, LogicPruned>;
TYPED_TEST_SUITE(UpdateAllocation, Logics);

TYPED_TEST(UpdateAllocation, NothingAfterTheFirstUpdateOfASceneSize)
{
    const std::vector<Voxel> voxels = BuildScene(SceneSize::Small, HalfSize);
    // Light angles, an origin inside a box, one on a shared corner and one at a centre.
    std::vector<Vec3> origins;
    for (const NamedOrigin& origin : GridOrigins(voxels))
        origins.push_back(origin.origin);
    for (int angle : {30, 170, 290})
        origins.push_back(LightPosition(static_cast<float>(angle)));
    for (uint32_t threads : {1u, 2u, 0u})
    {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Settings settings;
        this->workers.Lend(threads, *this->logic);
        ASSERT_TRUE(this->logic->Initialize(settings, voxels));
        this->logic->Update(settings, LightPosition(0.0f));
        const uint64_t before = allocations.load();
        for (const Vec3& origin : origins)
            this->logic->Update(settings, origin);
        EXPECT_EQ(allocations.load(), before) << "threads " << threads;
    }
}

} // namespace
} // namespace Tmpl
