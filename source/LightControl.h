// The light and the culling pass it drives: the angle on the orbit, the position worked out
// from it, whether a pass is owed, and the culled count of the last pass. Owned by the
// application; the keys turn the light and the application reports new scenes and logics.
#pragma once

#include <cstdint>

#include "logic/Math.h"
#include "logic/Settings.h"

namespace Tmpl
{

class Logic;

class LightControl
{
public:
    // Moves the light along its orbit by the given degrees; a pass is owed.
    void Turn(float degrees);
    // The scene or the logic changed under a light that stayed: a pass is owed all the same.
    void Invalidate() { dirty = true; }

    // When a pass is owed: recomputes the position and, with culling on, runs the pass and
    // keeps its count. Then a rotating light advances by dt degrees.
    void Update(float dt, const Settings& settings, Logic& logic);

    float GetAngle() const { return angle; }
    const Vec3& GetPosition() const { return position; }
    bool IsDirty() const { return dirty; }
    // The count of the last pass while culling is on, 0 while it is off.
    uint64_t GetCulledCount(const Settings& settings) const { return settings.culling ? culledCount : 0; }

private:
    float angle = 0.0f; // degrees
    Vec3 position;
    // Stays set while culling is off, so turning it on again never shows flags or a count
    // from before a move, a new scene or the other logic.
    bool dirty = true;
    uint64_t culledCount = 0;
};

} // namespace Tmpl
