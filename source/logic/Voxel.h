// One voxel of a scene: the centre of its cube and its colour. A scene is an ordered
// list of voxels; the position in the list is the voxel index the logics break ties with.
#pragma once

#include "logic/Math.h"

#include <cstddef>
#include <vector>

namespace Tmpl
{

struct Voxel
{
    Vec3 position;
    Vec3 color;
};

static_assert(sizeof(Voxel) == 24);

// The data-oriented designs' columns: voxel k's position and colour go to entry k of each.
inline void SplitIntoColumns(const std::vector<Voxel>& voxels, float* x, float* y, float* z, float* r,
                             float* g, float* b)
{
    for (size_t k = 0; k < voxels.size(); ++k)
    {
        x[k] = voxels[k].position.x;
        y[k] = voxels[k].position.y;
        z[k] = voxels[k].position.z;
        r[k] = voxels[k].color.x;
        g[k] = voxels[k].color.y;
        b[k] = voxels[k].color.z;
    }
}

} // namespace Tmpl
