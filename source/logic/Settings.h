// The application's one record of mode and display switches. The logics and the
// voxel renderer receive a reference to it and read the fields they need.
#pragma once

#include <cstdint>

namespace Tmpl
{

enum class LogicType : int32_t
{
    ObjectOriented = 0,
    DataOriented = 1,
    Pruned = 2,
    // The data-oriented design's scalar loop over the same columns.
    DataOrientedScalar = 3,
};

enum class CameraMode : int32_t
{
    Free = 0,
    Light = 1,
};

enum class SceneSize : int32_t
{
    Small = 0,
    Medium = 1,
    Large = 2,
};

struct Settings
{
    LogicType logicType = LogicType::ObjectOriented;
    CameraMode cameraMode = CameraMode::Free;
    SceneSize sceneSize = SceneSize::Small;
    bool lightRotation = true;
    bool culling = true;
    bool showHelp = false;
    bool showCulledState = false;
    // The detail panel: frame-time graph, fine timings, light, threads and SIMD target.
    bool showDetail = false;
    // The design a key that returns to the one before (P) goes back to.
    LogicType previousLogic = LogicType::ObjectOriented;
    float voxelHalfSize = 20.0f;
    // Threads for the culling pass of every design: 1 = the calling thread only, 0 = every CPU
    // this process may use, and never more than those. The application makes one pool of them.
    uint32_t threadCount = 1;
};

} // namespace Tmpl
