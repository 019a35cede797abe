// The eye the scene is viewed from: the free camera's orbit around the origin in the plane
// y = 0 (its angle and distance), or the light's position in the light camera.
#pragma once

#include "logic/Math.h"
#include "logic/Settings.h"

namespace Tmpl
{

class Camera
{
public:
    // No limits: the angle grows or falls freely and the distance may pass through zero.
    void Turn(float degrees) { angle += degrees; }
    // Positive moves away from the origin, negative closer.
    void Move(float distanceChange) { distance += distanceChange; }

    // The eye for the camera mode: on the free orbit, or at the light.
    Vec3 GetEye(const Settings& settings, const Vec3& lightPosition) const;
    float GetAngle() const { return angle; }
    float GetDistance() const { return distance; }

private:
    float angle = 45.0f; // degrees
    float distance = 5000.0f;
};

} // namespace Tmpl
