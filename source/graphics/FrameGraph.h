// The detail panel's graph: the last Capacity Update times, a column each, on a log axis
// with a labelled tick per decade, one colour per design and a mark where the design, the
// scene or the thread count changed. Drawn on the CPU into a canvas of BGRA pixels that
// one quad shows. Owns the samples, the canvas and the quad; shares the glyph source.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "logic/Math.h"
#include "logic/Settings.h"

namespace Tmpl
{

class FreeTypeLoader;
class Quad;

class FrameGraph
{
public:
    static constexpr size_t Capacity = 300;
    static constexpr int32_t ColumnWidth = 2; // pixels per sample
    static constexpr int32_t PlotLeft = 64;   // room for the tick labels
    static constexpr int32_t PlotTop = 26;    // room for the legend
    static constexpr int32_t PlotHeight = 160;
    static constexpr int32_t PlotWidth = static_cast<int32_t>(Capacity) * ColumnWidth;
    static constexpr int32_t Width = PlotLeft + PlotWidth + 8;
    static constexpr int32_t Height = PlotTop + PlotHeight + 10; // room for the lowest label
    static constexpr uint8_t BackgroundAlpha = 160;

    struct Sample
    {
        int64_t microseconds = 0;
        LogicType logic = LogicType::ObjectOriented;
        bool changed = false; // the first Update after a change of design, scene or threads
    };

    // The axis: decades from lower to upper microseconds, at least two of them.
    struct Axis
    {
        int64_t lower = 10;
        int64_t upper = 10000;
    };

    // With an empty quad the graph is only drawn into its canvas (no GL needed).
    FrameGraph(std::shared_ptr<FreeTypeLoader> loader, std::shared_ptr<Quad> quad);
    ~FrameGraph();
    FrameGraph(const FrameGraph&) = delete;
    FrameGraph& operator=(const FrameGraph&) = delete;

    // One Update; the oldest goes once Capacity are held.
    void Add(const Sample& sample);

    // Draws the samples into the canvas and hands it to the quad, when any came since the
    // last time (the first time in any case).
    void Refresh();
    // (x, y): the canvas's top-left corner in the projection's units.
    void Draw(const Mat4& projection, float x, float y);

    // The decades around the samples' least and greatest times (1 µs at the least).
    static Axis AxisFor(const std::vector<Sample>& samples);
    // The canvas row of a time on the axis: PlotTop at upper, the plot's last row at lower,
    // times outside the axis clamped to its ends.
    static int32_t RowOf(int64_t microseconds, const Axis& axis);
    // BGRA of a design's line.
    static const uint8_t* ColorOf(LogicType logic);

    // The samples oldest first.
    std::vector<Sample> GetSamples() const;
    const std::vector<uint8_t>& GetCanvas() const { return canvas; }
    const Axis& GetAxis() const { return axis; }

private:
    void Fill(int32_t left, int32_t top, int32_t right, int32_t bottom, const uint8_t* bgra);
    void DrawTicks();
    void DrawLegend();
    void DrawSamples(const std::vector<Sample>& samples);
    // From the baseline to the middle of a digit (negative: above it).
    float DigitMiddle();
    float TextWidth(const char* text);
    void DrawText(const char* text, float penX, float penY);

    std::shared_ptr<FreeTypeLoader> loader;
    std::shared_ptr<Quad> quad;
    std::vector<Sample> ring;
    size_t next = 0;
    bool stale = true;
    Axis axis;
    std::vector<uint8_t> canvas;
};

} // namespace Tmpl
