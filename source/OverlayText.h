// The overlay's text: seven status lines (logic, its ladder step, times, counts, eye), then either the
// help hint or the list of keys with the effect each would have now. Owns the text,
// whose storage stays allocated from frame to frame.
#pragma once

#include <cstdint>

#include "TextLines.h"
#include "logic/Math.h"
#include "logic/Settings.h"

namespace Tmpl
{

// The status block's first line for a design: "Object-oriented logic" and so on.
const char* LogicTitle(LogicType type);

// One line per design key, in the designs' order, naming the design the key would select
// now ("Pruned logic: [P]").
void AppendDesignKeys(TextLines& lines, const Settings& settings);

// What the status lines report about the last frame.
struct OverlayStatus
{
    int64_t updateTime = 0; // microseconds
    int64_t renderTime = 0; // microseconds
    uint64_t voxelCount = 0;
    uint64_t culledCount = 0;
    Vec3 eye;
};

class OverlayText : public TextLines
{
public:
    // Clears the text and appends the status lines, then the help lines.
    void Build(const Settings& settings, const OverlayStatus& status);

    void AppendStatus(const Settings& settings, const OverlayStatus& status);
    void AppendHelp(const Settings& settings);
};

} // namespace Tmpl
