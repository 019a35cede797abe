// The eye on the free camera's orbit, or at the light.
#include "Camera.h"

#include <cmath>

namespace Tmpl
{

Vec3 Camera::GetEye(const Settings& settings, const Vec3& lightPosition) const
{
    if (settings.cameraMode != CameraMode::Free)
        return lightPosition;
    const float a = angle * Radians;
    return {std::cos(a) * distance, 0.0f, std::sin(a) * distance};
}

} // namespace Tmpl
