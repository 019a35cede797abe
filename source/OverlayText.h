// The overlay's text: seven status lines (logic, its ladder step, times, counts, eye), then either the
// help hint or the list of keys with the effect each would have now. Owns the text,
// whose storage stays allocated from frame to frame.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "logic/Math.h"
#include "logic/Settings.h"

namespace Tmpl
{

// The status block's first line for a design: "Object-oriented logic" and so on.
const char* LogicTitle(LogicType type);

// Where a design stands on the ladder, from its step, the step count and its words:
// "Step 2 of 4, columns: the same test, one box at a time".
constexpr const char* LadderStepFormat = "Step %zu of %zu, %s";

// One line per design key, in the designs' order, naming the design the key would select
// now ("Pruned logic: [P]"), each after a line feed unless text is empty.
void AppendDesignKeys(std::string& text, const Settings& settings);

// Formats one line into buffer (cut to bufferSize - 1 bytes) and appends it to text, after a
// line break when text is not empty. The overlay and the detail panel build their lines with it.
void AppendFormattedLine(std::string& text, char* buffer, size_t bufferSize, const char* format,
                         va_list args);

// What the status lines report about the last frame.
struct OverlayStatus
{
    int64_t updateTime = 0; // microseconds
    int64_t renderTime = 0; // microseconds
    uint64_t voxelCount = 0;
    uint64_t culledCount = 0;
    Vec3 eye;
};

class OverlayText
{
public:
    static constexpr size_t LineBufferSize = 1024;

    // Clears the text and appends the status lines, then the help lines.
    void Build(const Settings& settings, const OverlayStatus& status);

    // One line formatted printf-style, cut at 1023 bytes, after a line feed unless first.
    void AppendLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendStatus(const Settings& settings, const OverlayStatus& status);
    void AppendHelp(const Settings& settings);

    void Clear() { text.clear(); }
    const std::string& GetText() const { return text; }

private:
    std::string text;
};

} // namespace Tmpl
