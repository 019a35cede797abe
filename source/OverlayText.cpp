// The overlay's text, rebuilt every interactive frame line by line (TextLines).
#include "OverlayText.h"

#include "logic/Designs.h"

namespace Tmpl
{

const char* LogicTitle(LogicType type)
{
    return DesignOf(type).title;
}

void AppendDesignKeys(TextLines& lines, const Settings& settings)
{
    for (const Design& design : Designs())
    {
        // A design without a key gets no line. Its zero would also end the C string at the %c,
        // cutting the line off after the "[".
        if (design.key == 0)
            continue;
        // For a design that isn't running, the line names that design. For the running one it
        // names where its key leads back to: the previously used logic if its row says so, else
        // the row's fixed target.
        const LogicType next = settings.logicType != design.type ? design.type
                               : design.backToPrevious           ? settings.previousLogic
                                                                 : design.back;
        lines.AppendLine("%s: [%c]", LogicTitle(next), design.key);
    }
}

void OverlayText::Build(const Settings& settings, const OverlayStatus& status)
{
    // Without this, each frame's text would be added below the last one's.
    Clear();
    AppendStatus(settings, status);
    AppendHelp(settings);
}

void OverlayText::AppendStatus(const Settings& settings, const OverlayStatus& status)
{
    AppendLine("%s", LogicTitle(settings.logicType));
    AppendLine("Step %zu of %zu, %s", LadderStep(settings.logicType), Designs().size(),
               DesignOf(settings.logicType).step);
    // Integer division drops the fraction: 16700 microseconds show as 16 ms, and anything under
    // 1000 as 0 ms.
    AppendLine("Update: %d ms", static_cast<int32_t>(status.updateTime / 1000));
    AppendLine("Render: %d ms", static_cast<int32_t>(status.renderTime / 1000));
    AppendLine("Voxels: %d", static_cast<int32_t>(status.voxelCount));
    // No voxels: report 0 % rather than 0 / 0.
    const float percentage = status.voxelCount == 0 ? 0.0f
                                                    : static_cast<float>(status.culledCount) /
                                                          static_cast<float>(status.voxelCount) * 100.0f;
    // The doubled percent sign prints one: 250 culled of 1000 voxels gives "Culled: 250 (25.00%)".
    AppendLine("Culled: %d (%.2f%%)", static_cast<int32_t>(status.culledCount),
               static_cast<double>(percentage));
    AppendLine("Eye: (%.2f, %.2f, %.2f)", static_cast<double>(status.eye.x),
               static_cast<double>(status.eye.y), static_cast<double>(status.eye.z));
}

void OverlayText::AppendHelp(const Settings& settings)
{
    if (!settings.showHelp)
    {
        AppendLine("Help: [H]");
        // The hint stands in for the whole key list.
        return;
    }
    // Each line names the effect its key would have now.
    AppendDesignKeys(*this, settings);
    AppendLine("Scene size: [1], [2], [3]");
    if (settings.cameraMode == CameraMode::Free)
    {
        AppendLine("Light camera: [G]");
        AppendLine("Rotate: [A], [D]");
        AppendLine("Zoom: [W], [S]");
        AppendLine("Faster orbit and zoom: [Left Shift]");
    }
    else
    {
        AppendLine("Free camera: [G]");
    }
    // The turning keys are listed only while the rotation is paused.
    if (settings.lightRotation)
    {
        AppendLine("Pause light rotation: [Space]");
    }
    else
    {
        AppendLine("Rotate light: [J], [K]");
        AppendLine("Resume light rotation: [Space]");
    }
    if (settings.culling)
    {
        AppendLine("Disable culling: [C]");
        // Offered only with culling on. The chosen string is itself the printf format, so neither
        // wording may contain a bare percent sign; the same holds for the detail line below.
        AppendLine(settings.showCulledState ? "Hide culled voxels: [F]" : "Show culled state: [F]");
    }
    else
    {
        AppendLine("Enable culling: [C]");
    }
    AppendLine(settings.showDetail ? "Hide detail: [T]" : "Show detail: [T]");
    AppendLine("Benchmark command to the log: [B]");
    AppendLine("Quit: [Esc]");
    AppendLine("Hide help: [H]");
}

} // namespace Tmpl
