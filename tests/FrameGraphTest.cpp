// FrameGraph on the CPU alone: the log axis around the samples, rows on it, the ring of the
// last Capacity Updates, and where each sample's colour and each change's mark land.
#include "graphics/FrameGraph.h"
#include "logic/Designs.h"

#include <cstring>

#include <gtest/gtest.h>

namespace Tmpl
{
namespace
{

using Sample = FrameGraph::Sample;

std::vector<Sample> Times(std::initializer_list<int64_t> microseconds)
{
    std::vector<Sample> samples;
    for (const int64_t us : microseconds)
        samples.push_back(Sample{.microseconds = us});
    return samples;
}

TEST(FrameGraphTest, AxisSpansWholeDecadesAroundTheSamplesAndAtLeastTwo)
{
    const struct
    {
        const char* name;
        std::vector<Sample> samples;
        int64_t lower;
        int64_t upper;
    } cases[] = {
        {.name = "no samples", .samples = {}, .lower = 10, .upper = 10000},
        {.name = "one sub-millisecond time", .samples = Times({412}), .lower = 100, .upper = 10000},
        {.name = "a time on a decade", .samples = Times({1000}), .lower = 1000, .upper = 100000},
        {.name = "from microseconds to seconds",
         .samples = Times({5, 2000000, 40}),
         .lower = 1,
         .upper = 10000000},
        {.name = "no time at all", .samples = Times({0}), .lower = 1, .upper = 100},
        {.name = "one past a decade", .samples = Times({999, 10001}), .lower = 100, .upper = 100000},
    };
    for (const auto& c : cases)
    {
        const FrameGraph::Axis axis = FrameGraph::AxisFor(c.samples);
        EXPECT_EQ(axis.lower, c.lower) << c.name;
        EXPECT_EQ(axis.upper, c.upper) << c.name;
    }
}

TEST(FrameGraphTest, RowsAreLogarithmicAndClampedToThePlot)
{
    const FrameGraph::Axis axis{.lower = 10, .upper = 10000};
    const int32_t bottom = FrameGraph::PlotTop + FrameGraph::PlotHeight - 1;
    EXPECT_EQ(FrameGraph::RowOf(10, axis), bottom);
    EXPECT_EQ(FrameGraph::RowOf(10000, axis), FrameGraph::PlotTop);
    // Each decade takes a third of the height.
    EXPECT_NEAR(FrameGraph::RowOf(100, axis), bottom - (bottom - FrameGraph::PlotTop) / 3.0, 1.0);
    EXPECT_NEAR(FrameGraph::RowOf(1000, axis), bottom - 2 * (bottom - FrameGraph::PlotTop) / 3.0, 1.0);
    EXPECT_EQ(FrameGraph::RowOf(1, axis), bottom);
    EXPECT_EQ(FrameGraph::RowOf(-5, axis), bottom);
    EXPECT_EQ(FrameGraph::RowOf(50000000, axis), FrameGraph::PlotTop);
    EXPECT_GT(FrameGraph::RowOf(411, axis), FrameGraph::RowOf(412 * 2, axis));
}

TEST(FrameGraphTest, KeepsTheLastCapacityUpdatesOldestFirst)
{
    FrameGraph graph(nullptr, nullptr);
    const size_t total = FrameGraph::Capacity + 7;
    for (size_t k = 0; k < total; ++k)
        graph.Add(Sample{.microseconds = static_cast<int64_t>(k)});
    const std::vector<Sample> samples = graph.GetSamples();
    ASSERT_EQ(samples.size(), FrameGraph::Capacity);
    for (size_t k = 0; k < samples.size(); ++k)
        ASSERT_EQ(samples[k].microseconds, static_cast<int64_t>(k + 7)) << k;
}

// Each sample is its design's colour in its own column at its row; a change is marked
// across the plot; columns without a sample hold no design's colour.
TEST(FrameGraphTest, SamplesLandInTheirColumnsInTheirDesignsColour)
{
    FrameGraph graph(nullptr, nullptr);
    const Sample samples[] = {
        {.microseconds = 400, .logic = LogicType::ObjectOriented},
        {.microseconds = 400, .logic = LogicType::ObjectOriented},
        {.microseconds = 90, .logic = LogicType::DataOriented, .changed = true},
        {.microseconds = 20, .logic = LogicType::Pruned, .changed = true},
        {.microseconds = 25, .logic = LogicType::Pruned},
    };
    for (const Sample& sample : samples)
        graph.Add(sample);
    graph.Refresh();

    const std::vector<uint8_t>& canvas = graph.GetCanvas();
    const auto pixel = [&](int32_t column, int32_t row)
    { return &canvas[(static_cast<size_t>(row) * FrameGraph::Width + column) * 4]; };
    const auto isDesign = [&](int32_t column, int32_t row, LogicType logic)
    { return std::memcmp(pixel(column, row), FrameGraph::ColorOf(logic), 4) == 0; };
    const FrameGraph::Axis axis = graph.GetAxis();
    EXPECT_EQ(axis.lower, 10);
    EXPECT_EQ(axis.upper, 1000);
    for (size_t k = 0; k < std::size(samples); ++k)
    {
        const int32_t column = FrameGraph::PlotLeft + static_cast<int32_t>(k) * FrameGraph::ColumnWidth;
        EXPECT_TRUE(isDesign(column, FrameGraph::RowOf(samples[k].microseconds, axis), samples[k].logic))
            << k;
        // The mark shows above the line, away from any sample.
        const uint8_t* top = pixel(column, FrameGraph::PlotTop);
        EXPECT_EQ(top[0] == 255 && top[1] == 255 && top[2] == 255, samples[k].changed) << k;
    }
    // The legend's colour squares sit above the plot.
    for (int32_t row = FrameGraph::PlotTop; row < FrameGraph::Height; ++row)
        for (int32_t column = FrameGraph::PlotLeft + 5 * FrameGraph::ColumnWidth; column < FrameGraph::Width;
             ++column)
            for (const Design& design : Designs())
                ASSERT_FALSE(isDesign(column, row, design.type)) << column << ", " << row;
    // The background lets the scene through; the colours differ from design to design.
    EXPECT_EQ(pixel(FrameGraph::Width - 1, FrameGraph::Height - 1)[3], FrameGraph::BackgroundAlpha);
    for (const Design& one : Designs())
        for (const Design& other : Designs())
        {
            if (one.type != other.type)
            {
                EXPECT_NE(std::memcmp(FrameGraph::ColorOf(one.type), FrameGraph::ColorOf(other.type), 4), 0)
                    << one.name << ", " << other.name;
            }
        }
}

} // namespace
} // namespace Tmpl
