// Scene generation without a window: the nine spheres of a scene size and the grid
// cells inside them, each with a colour from the C library's unseeded rand.
#pragma once

#include "logic/Settings.h"
#include "logic/Voxel.h"

#include <string>
#include <vector>

namespace Tmpl
{

// The named scene sizes: every parser, scale and printed scene name reads this one table.
struct SceneSizeEntry
{
    SceneSize size;
    const char* name;   // in options, file names and the benchmark command: "small"
    const char* number; // the same size as a digit: "1"
    float scale;
};

inline constexpr SceneSizeEntry SceneSizes[] = {
    {.size = SceneSize::Small, .name = "small", .number = "1", .scale = 1.0f},
    {.size = SceneSize::Medium, .name = "medium", .number = "2", .scale = 1.4f},
    {.size = SceneSize::Large, .name = "large", .number = "3", .scale = 1.8f},
};

// A name or number of the table, as written (lower case); false for any other text, and
// size stays as it was.
bool ParseSceneSize(const std::string& text, SceneSize& size);

// 1.0, 1.4 or 1.8 for Small, Medium, Large; a value outside the enumeration counts as Small.
float SceneScale(SceneSize size);

// "small", "medium" or "large"; a value outside the enumeration counts as Small.
const char* SceneSizeName(SceneSize size);

// The spheres in test order: x, y, z = centre, w = radius. The central one first, then the ring.
std::vector<Vec4> BuildShapes(float scale);

// A colour from twelve rand calls (low halves first, bytes z, y, x), each component in [0, 1).
Vec3 RandomColor();

// The voxels of the 100 x 100 x 100 grid (spacing 2 x half size) that lie in a sphere of
// BuildShapes(scale), in x-major, then y, then z order.
std::vector<Voxel> BuildScene(float scale, float voxelHalfSize);

// The scene of a named size: BuildScene at SceneScale(size).
std::vector<Voxel> BuildScene(SceneSize size, float voxelHalfSize);

// Moves every position by an offset in [-fraction * half size, fraction * half size] on each
// axis, drawn from a fixed seed with an integer generator, so every run and platform gets the
// same offsets: a scene like the generated ones that is no longer a lattice.
void JitterPositions(std::vector<Voxel>& voxels, float fraction, float voxelHalfSize);

} // namespace Tmpl
