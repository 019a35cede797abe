// One voxel of a scene: the centre of its cube and its colour. A scene is an ordered
// list of voxels; the position in the list is the voxel index the logics break ties with.
#pragma once

#include "logic/Math.h"

namespace Tmpl
{

struct Voxel
{
    Vec3 position;
    Vec3 color;
};

static_assert(sizeof(Voxel) == 24);

} // namespace Tmpl
