// voxelbench-gbench: Google Benchmark suite timing Update of each variant of the benchmark's
// table on each scene over the light's orbit (the benchmark's default origins, one per
// iteration in turn), on one thread, plus dod and pruned on every CPU this process may use.
// The large scene runs few iterations of the full designs so that the suite stays short.
#include "BenchOptions.h"
#include "BenchVariants.h"
#include "logic/Scene.h"
#include "logic/WorkerPool.h"
#include "logic/dod/LogicDOD.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

using namespace Tmpl;

// The benchmark's orbit points: every figure is over the orbit, not one point of it.
const std::vector<BenchOrigin> Orbit = BenchOrigins(BenchOptions());

void Update(benchmark::State& state, SceneSize scene, size_t index, uint32_t threads)
{
    const BenchVariant& variant = BenchVariants()[index];
    Settings settings;
    settings.threadCount = threads;
    const std::vector<Voxel> voxels = BuildScene(scene, settings.voxelHalfSize);
    const auto logic = variant.make();
    WorkerPool workers(WorkerPool::ResolveThreadCount(threads));
    logic->LendWorkers(&workers);
    logic->Initialize(settings, voxels);
    // One untimed run first: it allocates.
    uint64_t culled = variant.update(*logic, settings, Orbit.front().point);
    size_t next = 0;
    for (auto _ : state)
    {
        culled = variant.update(*logic, settings, Orbit[next++ % Orbit.size()].point);
        benchmark::DoNotOptimize(culled);
    }
    const int64_t pairs = static_cast<int64_t>(voxels.size()) * static_cast<int64_t>(voxels.size());
    state.SetItemsProcessed(state.iterations() * pairs);
    state.counters["culled"] = static_cast<double>(culled);
    state.counters["tests"] = static_cast<double>(variant.tests(*logic, voxels.size()));
    state.counters["voxels"] = static_cast<double>(voxels.size());
    state.counters["threads"] = static_cast<double>(workers.ThreadCount());
    if (std::string(variant.name) == "dod")
        state.SetLabel(LogicDOD::SimdTargetName());
}

void Register(const char* sceneName, SceneSize scene, size_t index, uint32_t threads)
{
    const std::string variant = BenchVariants()[index].name;
    std::string name = "Update/" + variant + "/" + sceneName;
    if (threads != 1)
        name += "/threads:all";
    auto* benchmark = benchmark::RegisterBenchmark(name.c_str(), Update, scene, index, threads);
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
    // A large-scene Update of the n-squared designs takes up to half a second on one thread.
    if (scene == SceneSize::Large && variant != "pruned")
        benchmark->Iterations(variant == "dod" ? 10 : 2);
}

} // namespace

int main(int argc, char** argv)
{
    for (const SceneSizeEntry& scene : SceneSizes)
    {
        for (size_t k = 0; k < BenchVariants().size(); ++k)
        {
            Register(scene.name, scene.size, k, 1);
            const std::string variant = BenchVariants()[k].name;
            if (variant == "dod" || variant == "pruned")
                Register(scene.name, scene.size, k, 0);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
