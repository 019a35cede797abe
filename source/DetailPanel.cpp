// The detail panel's lines (TextLines, like the overlay's) and the benchmark command with
// floats written so that they read back unchanged.
#include "DetailPanel.h"

#include "OverlayText.h"
#include "logic/Designs.h"
#include "logic/Scene.h"

#include <charconv>
#include <cmath>

namespace Tmpl
{

namespace
{

double Milliseconds(int64_t microseconds)
{
    return static_cast<double>(microseconds) / 1000.0;
}

// The shortest text that strtof reads back as the same float.
std::string ShortestText(float value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    return std::string(buffer, end);
}

// Highway calls the AVX-512 targets AVX3 (AVX3_DL, AVX3_ZEN4 and AVX3_SPR add later
// extensions); the panel says what that is.
std::string SimdTargetText(const char* target)
{
    if (target == nullptr)
        return "none";
    const std::string name = target;
    return name.rfind("AVX3", 0) == 0 ? name + " (AVX-512)" : name;
}

} // namespace

void DetailPanel::Build(const Settings& settings, const DetailStatus& status)
{
    Clear();
    AppendLine("%s: step %zu of %zu, %s", DesignOf(settings.logicType).name, LadderStep(settings.logicType),
               Designs().size(), DesignOf(settings.logicType).step);
    AppendLine("Update: %.3f ms", Milliseconds(status.updateUs));
    AppendLine("Render on the CPU: %.3f ms", Milliseconds(status.renderUs));
    if (status.gpuUs >= 0)
        AppendLine("Render on the GPU: %.3f ms", Milliseconds(status.gpuUs));
    else
        AppendLine("Render on the GPU: waiting for the first timer result");
    // The first frame has no whole frame before it to report.
    if (status.frameUs >= 0)
        AppendLine("Frame: %.3f ms", Milliseconds(status.frameUs));
    else
        AppendLine("Frame: waiting for the first whole frame");
    // The orbit's angle grows without end; one turn of it says where the light is.
    float angle = std::fmod(status.lightAngle, 360.0f);
    if (angle < 0.0f)
        angle += 360.0f;
    AppendLine("Light: %.2f\xC2\xB0 at (%.2f, %.2f, %.2f)", static_cast<double>(angle),
               static_cast<double>(status.lightPosition.x), static_cast<double>(status.lightPosition.y),
               static_cast<double>(status.lightPosition.z));
    AppendLine("Threads: %u ran the last Update, %u asked for, %u usable", status.threadsRan,
               status.threadsAsked, status.threadsUsable);
    AppendLine("SIMD target: %s", SimdTargetText(status.simdTarget).c_str());
    AppendLine("Same Update: %s", BenchCommand(settings, status.lightPosition, status.threadsInUse).c_str());
    AppendDesignKeys(*this, settings);
    AppendLine("Hide detail: [T]");
    AppendLine("Benchmark command to the log: [B]");
    AppendLine("Quit: [Esc]");
}

std::string DetailPanel::BenchCommand(const Settings& settings, const Vec3& origin, uint32_t threads)
{
    return std::string("voxelbench-bench --scene ") + SceneSizeName(settings.sceneSize) + " --origin " +
           ShortestText(origin.x) + "," + ShortestText(origin.y) + "," + ShortestText(origin.z) +
           " --logic " + LogicShortName(settings.logicType) + " --threads " + std::to_string(threads);
}

} // namespace Tmpl
