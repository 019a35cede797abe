// The light's position on its orbit, compiled once so that every caller gets the same bits.
#include "logic/Light.h"

#include <cmath>

namespace Tmpl
{

Vec3 LightPosition(float degrees)
{
    const float a = degrees * Radians;
    return {std::cos(a) * 1000.0f, 10.0f, std::sin(a) * 1000.0f};
}

} // namespace Tmpl
