// The vertex stream of a logic that keeps its voxels as columns: positions, colours and
// culled flags, written as FillVertices describes it.
#pragma once

#include "base/Assert.h"
#include "logic/Logic.h"

#include <cstdint>

namespace Tmpl
{

// Columns of count voxels; Flag is any type that converts to bool.
template <typename Flag> struct VoxelColumns
{
    const float* positionX;
    const float* positionY;
    const float* positionZ;
    const float* colorR;
    const float* colorG;
    const float* colorB;
    const Flag* culled;
    uint64_t count;
};

template <typename Flag>
uint64_t WriteVoxelVertices(const Settings& settings, const VoxelColumns<Flag>& voxels, void* destination)
{
    if (destination == nullptr)
        return 0;
    VOXEL_ASSERT(voxels.count <= MaxVoxels, "the destination has room for MaxVoxels points");
    VoxelVertex* out = static_cast<VoxelVertex*>(destination);
    uint64_t written = 0;
    for (uint64_t k = 0; k < voxels.count; ++k)
    {
        const Vec3 position = {voxels.positionX[k], voxels.positionY[k], voxels.positionZ[k]};
        const Vec3 color = {voxels.colorR[k], voxels.colorG[k], voxels.colorB[k]};
        if (!settings.culling)
            out[written++] = {position, color};
        else if (settings.showCulledState)
            out[written++] = {position, voxels.culled[k] ? CulledColor : VisibleColor};
        else if (!voxels.culled[k])
            out[written++] = {position, color};
    }
    return written;
}

} // namespace Tmpl
