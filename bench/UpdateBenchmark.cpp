// voxelbench-gbench: Google Benchmark suite timing Update of each logic variant (ood,
// dod-scalar, dod, pruned) on each scene from the default light position, on one thread,
// plus dod and pruned on every CPU this process may use. The large scene runs few
// iterations of the full designs so that the suite stays short.
#include "logic/LogicDOD.h"
#include "logic/LogicOOP.h"
#include "logic/LogicPruned.h"
#include "logic/Scene.h"
#include "logic/WorkerPool.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

using namespace Tmpl;

enum class Variant
{
    ObjectOriented,
    DataOrientedScalar,
    DataOriented,
    Pruned,
};

// The light at angle 0, as the program places it.
const Vec3 Origin = {1000.0f, 10.0f, 0.0f};

template <class L>
void RunUpdates(benchmark::State& state, L& logic, Variant variant, const Settings& settings)
{
    // One untimed run first: it starts the worker threads.
    uint64_t culled = logic.Update(settings, Origin);
    for (auto _ : state)
    {
        if constexpr (std::is_same_v<L, LogicDOD>)
            culled = variant == Variant::DataOrientedScalar ? logic.UpdateScalar(settings, Origin)
                                                            : logic.Update(settings, Origin);
        else
            culled = logic.Update(settings, Origin);
        benchmark::DoNotOptimize(culled);
    }
    state.counters["culled"] = static_cast<double>(culled);
}

void Update(benchmark::State& state, SceneSize scene, Variant variant, uint32_t threads)
{
    Settings settings;
    settings.threadCount = threads;
    const std::vector<Voxel> voxels = BuildScene(scene, settings.voxelHalfSize);
    const int64_t pairs = static_cast<int64_t>(voxels.size()) * static_cast<int64_t>(voxels.size());
    if (variant == Variant::ObjectOriented)
    {
        const auto logic = std::make_unique<LogicOOP>();
        logic->Initialize(settings, voxels);
        RunUpdates(state, *logic, variant, settings);
    }
    else if (variant == Variant::Pruned)
    {
        const auto logic = std::make_unique<LogicPruned>();
        logic->Initialize(settings, voxels);
        RunUpdates(state, *logic, variant, settings);
        state.counters["tests"] = static_cast<double>(logic->TestCount());
    }
    else
    {
        // About 49 MiB: on the heap.
        const auto logic = std::make_unique<LogicDOD>();
        logic->Initialize(settings, voxels);
        RunUpdates(state, *logic, variant, settings);
        if (variant == Variant::DataOriented)
            state.SetLabel(LogicDOD::SimdTargetName());
    }
    state.SetItemsProcessed(state.iterations() * pairs);
    state.counters["voxels"] = static_cast<double>(voxels.size());
    state.counters["threads"] = static_cast<double>(WorkerPool::ResolveThreadCount(threads));
}

void Register(const char* sceneName, SceneSize scene, const char* variantName, Variant variant,
              uint32_t threads)
{
    std::string name = std::string("Update/") + variantName + "/" + sceneName;
    if (threads != 1)
        name += "/threads:all";
    auto* benchmark = benchmark::RegisterBenchmark(name.c_str(), Update, scene, variant, threads);
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
    // A large-scene Update takes up to half a second on one thread.
    if (scene == SceneSize::Large && variant != Variant::Pruned)
        benchmark->Iterations(variant == Variant::DataOriented ? 10 : 2);
}

} // namespace

int main(int argc, char** argv)
{
    const struct
    {
        const char* name;
        SceneSize size;
    } scenes[] = {{"small", SceneSize::Small}, {"medium", SceneSize::Medium}, {"large", SceneSize::Large}};
    for (const auto& scene : scenes)
    {
        Register(scene.name, scene.size, "ood", Variant::ObjectOriented, 1);
        Register(scene.name, scene.size, "dod-scalar", Variant::DataOrientedScalar, 1);
        Register(scene.name, scene.size, "dod", Variant::DataOriented, 1);
        Register(scene.name, scene.size, "dod", Variant::DataOriented, 0);
        Register(scene.name, scene.size, "pruned", Variant::Pruned, 1);
        Register(scene.name, scene.size, "pruned", Variant::Pruned, 0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
