// The scalar loop behind the Logic interface.
#include "logic/dod/LogicDODScalar.h"

namespace Tmpl
{

uint64_t LogicDODScalar::Update(const Settings& settings, const Vec3& origin)
{
    return UpdateScalar(settings, origin);
}

} // namespace Tmpl
