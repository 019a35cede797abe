// Where the light stands for an angle of its orbit: the one formula that the program's light
// and the benchmark's origins share, so both cull from the same points.
#pragma once

#include "logic/Math.h"

namespace Tmpl
{

// On a circle of radius 1000 around the y axis at height 10; the angle in degrees.
Vec3 LightPosition(float degrees);

} // namespace Tmpl
