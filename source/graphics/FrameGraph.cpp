// The frame-time graph drawn pixel by pixel: background, decade ticks with their labels,
// a legend of the designs, then each sample as a column joined to the one before it, and
// a dotted mark at every change.
#include "graphics/FrameGraph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "base/Utf8.h"
#include "graphics/FreeTypeLoader.h"
#include "graphics/Quad.h"
#include "graphics/TextBatch.h"
#include "logic/Designs.h"

namespace Tmpl
{

namespace
{

// Fill copies these four bytes over the pixel without blending, so the alpha here is the one the
// canvas keeps.
constexpr uint8_t Background[4] = {0, 0, 0, FrameGraph::BackgroundAlpha};
constexpr uint8_t Tick[4] = {90, 90, 90, 220};
constexpr uint8_t Mark[4] = {255, 255, 255, 255};
// Each design's colour as the canvas takes it: BGRA, opaque, in the designs' order.
const std::vector<std::array<uint8_t, 4>>& DesignColors()
{
    // Built once, on the first call, and never changed afterwards, so the pointers ColorOf returns
    // into it stay valid.
    static const std::vector<std::array<uint8_t, 4>> colors = []
    {
        std::vector<std::array<uint8_t, 4>> bgra;
        for (const Design& design : Designs())
            bgra.push_back({design.color[2], design.color[1], design.color[0], 255});
        return bgra;
    }();
    return colors;
}

// The last row inside the plot, not one past it: 26 + 160 - 1 = 185.
constexpr int32_t PlotBottom = FrameGraph::PlotTop + FrameGraph::PlotHeight - 1;

// Knows exact powers of ten from 1 to 100000000 only, the range AxisFor keeps its ends in; other
// values give an empty label.
const char* DecadeLabel(int64_t microseconds)
{
    switch (microseconds)
    {
    case 1:
        return "1 \xC2\xB5s";
    case 10:
        return "10 \xC2\xB5s";
    case 100:
        return "100 \xC2\xB5s";
    case 1000:
        return "1 ms";
    case 10000:
        return "10 ms";
    case 100000:
        return "100 ms";
    case 1000000:
        return "1 s";
    case 10000000:
        return "10 s";
    case 100000000:
        return "100 s";
    }
    return "";
}

// The labels' code points; invalid text gives none.
std::u32string DecodeForLayout(const char* text)
{
    const size_t length = std::strlen(text);
    int32_t errors = TextOk;
    // The first call has no output buffer and only reports the size in bytes, hence the division
    // by 4 for the string's length. The second call fills it.
    const size_t bytes = DecodeUtf8ToUtf32(text, length, nullptr, 0, &errors);
    if (bytes == 0 || errors != TextOk)
        return {};
    std::u32string codePoints(bytes / 4, U'\0');
    DecodeUtf8ToUtf32(text, length, codePoints.data(), bytes, &errors);
    return codePoints;
}

} // namespace

FrameGraph::FrameGraph(std::shared_ptr<FreeTypeLoader> loader, std::shared_ptr<Quad> quad)
    : loader(std::move(loader)), quad(std::move(quad)), canvas(static_cast<size_t>(Width) * Height * 4, 0)
{
    ring.reserve(Capacity);
}

FrameGraph::~FrameGraph() = default;

void FrameGraph::Add(const Sample& sample)
{
    stale = true;
    // While the ring is filling, next stays 0 and the oldest sample is ring[0]. Once full, next is
    // both the oldest sample and the slot to overwrite, which GetSamples relies on.
    if (ring.size() < Capacity)
    {
        ring.push_back(sample);
        return;
    }
    ring[next] = sample;
    next = (next + 1) % Capacity;
}

std::vector<FrameGraph::Sample> FrameGraph::GetSamples() const
{
    std::vector<Sample> samples;
    samples.reserve(ring.size());
    for (size_t k = 0; k < ring.size(); ++k)
        samples.push_back(ring[(next + k) % ring.size()]);
    return samples;
}

FrameGraph::Axis FrameGraph::AxisFor(const std::vector<Sample>& samples)
{
    if (samples.empty())
        return Axis{};
    int64_t least = samples.front().microseconds;
    int64_t greatest = least;
    for (const Sample& sample : samples)
    {
        least = std::min(least, sample.microseconds);
        greatest = std::max(greatest, sample.microseconds);
    }
    Axis axis{1, 1};
    // The largest decade not above the least time: 250 gives 100. Times of 0 or 1 leave it at 1.
    // The cap keeps the axis within the labelled decades.
    while (axis.lower * 10 <= least && axis.lower < 100000000)
        axis.lower *= 10;
    axis.upper = axis.lower;
    // The first decade that reaches the greatest time: 3000 gives 10000. Times beyond the cap are
    // left for RowOf to clamp.
    while (axis.upper < greatest && axis.upper < 100000000)
        axis.upper *= 10;
    // Two decades at the least, so a steady line is not stretched across the whole height.
    while (axis.upper < axis.lower * 100)
    {
        // Widens upwards first: times of 20 to 30 give 10 to 100, then 10 to 1000. At the cap the
        // lower end moves down instead, so 100000000 alone ends as 1000000 to 100000000.
        if (axis.upper < 100000000)
            axis.upper *= 10;
        else
            axis.lower /= 10;
    }
    return axis;
}

int32_t FrameGraph::RowOf(int64_t microseconds, const Axis& axis)
{
    const double low = std::log10(static_cast<double>(axis.lower));
    const double high = std::log10(static_cast<double>(axis.upper));
    // Zero has no logarithm, so times below 1 count as 1.
    const double value = std::log10(static_cast<double>(std::max<int64_t>(microseconds, 1)));
    // Needs upper above lower, or this divides by zero; the two decades from AxisFor ensure it.
    const double t = std::clamp((value - low) / (high - low), 0.0, 1.0);
    // Rows grow downwards, so the offset is subtracted. On an axis of 10 to 10000, a time of 100
    // gives t = 1/3, 53 rows up from 185, row 132.
    return PlotBottom - static_cast<int32_t>(std::lround(t * (PlotBottom - PlotTop)));
}

const uint8_t* FrameGraph::ColorOf(LogicType logic)
{
    // LadderStep counts from 1, and its order must match that of Designs().
    return DesignColors()[LadderStep(logic) - 1].data();
}

void FrameGraph::Refresh()
{
    // A paused light adds nothing: the canvas already shows what there is.
    if (!stale)
        return;
    stale = false;
    const std::vector<Sample> samples = GetSamples();
    // Must be set before DrawTicks and DrawSamples, which both read it. The background comes next
    // because it overwrites the whole canvas, and the upload last.
    axis = AxisFor(samples);
    Fill(0, 0, Width, Height, Background);
    DrawTicks();
    DrawLegend();
    DrawSamples(samples);
    if (quad != nullptr)
        quad->Upload(canvas.data(), Width, Height);
}

void FrameGraph::Draw(const Mat4& projection, float x, float y)
{
    if (quad == nullptr)
        return;
    const Mat4 placed = Translate(projection, Vec3{x, y, 0.0f});
    quad->Draw(Scale(placed, Vec3{static_cast<float>(Width), static_cast<float>(Height), 1.0f}));
}

// right and bottom are exclusive. Clamping to the canvas lets callers pass rectangles that stick
// out; an empty or inverted one paints nothing.
void FrameGraph::Fill(int32_t left, int32_t top, int32_t right, int32_t bottom, const uint8_t* bgra)
{
    left = std::clamp(left, 0, Width);
    right = std::clamp(right, 0, Width);
    top = std::clamp(top, 0, Height);
    bottom = std::clamp(bottom, 0, Height);
    for (int32_t row = top; row < bottom; ++row)
        for (int32_t column = left; column < right; ++column)
            std::memcpy(&canvas[(static_cast<size_t>(row) * Width + column) * 4], bgra, 4);
}

void FrameGraph::DrawTicks()
{
    const int32_t plotRight = PlotLeft + PlotWidth;
    for (int64_t decade = axis.lower; decade <= axis.upper; decade *= 10)
    {
        const int32_t row = RowOf(decade, axis);
        Fill(PlotLeft - 3, row, plotRight, row + 1, Tick);
        // The label's digits centred on the tick.
        const char* label = DecadeLabel(decade);
        // The label ends 6 pixels left of the plot, clear of the tick that starts 3 pixels left of
        // it.
        DrawText(label, static_cast<float>(PlotLeft - 6) - TextWidth(label),
                 static_cast<float>(row) - DigitMiddle());
    }
}

void FrameGraph::DrawLegend()
{
    float penX = static_cast<float>(PlotLeft);
    const float baseline = static_cast<float>(PlotTop) - 11.0f;
    for (const Design& design : Designs())
    {
        const int32_t left = static_cast<int32_t>(penX);
        // An 8 by 8 swatch resting on the text's baseline; the name starts 3 pixels to its right.
        Fill(left, PlotTop - 19, left + 8, PlotTop - 11, ColorOf(design.type));
        DrawText(design.name, penX + 11.0f, baseline);
        penX += 11.0f + TextWidth(design.name) + 14.0f;
    }
    // The 300 is plain text and must be kept equal to Capacity.
    DrawText("Update time of the last 300 passes, log axis", penX + 16.0f, baseline);
}

void FrameGraph::DrawSamples(const std::vector<Sample>& samples)
{
    // No row is negative, so -1 means there is no earlier sample to join.
    int32_t previous = -1;
    for (size_t k = 0; k < samples.size(); ++k)
    {
        const int32_t column = PlotLeft + static_cast<int32_t>(k) * ColumnWidth;
        if (samples[k].changed)
        {
            // Two rows on, one off. Painted before the sample, so the line covers the mark where
            // they meet.
            for (int32_t row = PlotTop; row <= PlotBottom; row += 3)
                Fill(column, row, column + 1, row + 2, Mark);
        }
        const int32_t row = RowOf(samples[k].microseconds, axis);
        // A change starts a new line rather than joining two designs' times.
        const int32_t from = previous < 0 || samples[k].changed ? row : previous;
        // Spans both rows so steep jumps leave no gap: from 120 to 132 it paints rows 120 to 133.
        // A level line is 2 pixels thick, and at PlotBottom its second row falls just below the
        // plot.
        Fill(column, std::min(from, row), column + ColumnWidth, std::max(from, row) + 2,
             ColorOf(samples[k].logic));
        previous = row;
    }
}

float FrameGraph::DigitMiddle()
{
    const std::shared_ptr<Glyph> digit = loader != nullptr ? loader->GetGlyph(U'0') : nullptr;
    return digit != nullptr ? digit->offsetY + static_cast<float>(digit->height) * 0.5f : 0.0f;
}

// Adds up the same advances as DrawText, skipping missing glyphs alike, so measured and drawn
// widths agree.
float FrameGraph::TextWidth(const char* text)
{
    if (loader == nullptr)
        return 0.0f;
    float width = 0.0f;
    for (const char32_t codePoint : DecodeForLayout(text))
    {
        const std::shared_ptr<Glyph> glyph = loader->GetGlyph(codePoint);
        width += glyph != nullptr ? glyph->advance : 0.0f;
    }
    return width;
}

// penY is the baseline. Glyphs blend with what the canvas already holds, so the background must be
// filled first.
void FrameGraph::DrawText(const char* text, float penX, float penY)
{
    if (loader == nullptr)
        return;
    for (const char32_t codePoint : DecodeForLayout(text))
    {
        const std::shared_ptr<Glyph> glyph = loader->GetGlyph(codePoint);
        if (glyph == nullptr)
            continue;
        TextBatch::BlendGlyph(*glyph, penX, penY, canvas.data(), Width, Height);
        penX += glyph->advance;
    }
}

} // namespace Tmpl
