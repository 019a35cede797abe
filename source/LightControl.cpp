// The light's step of a frame: the owed culling pass from the light's current position,
// then the rotation's advance, so a pass always sees the light the frame draws.
#include "LightControl.h"

#include "logic/Light.h"
#include "logic/Logic.h"

namespace Tmpl
{

void LightControl::Turn(float degrees)
{
    angle += degrees;
    dirty = true;
}

void LightControl::Update(float dt, const Settings& settings, Logic& logic)
{
    if (dirty)
    {
        position = LightPosition(angle);
        if (settings.culling)
        {
            culledCount = logic.Update(settings, position);
            dirty = false;
        }
    }
    if (settings.lightRotation)
        Turn(dt);
}

} // namespace Tmpl
