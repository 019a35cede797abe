// Box offsets from the origin as columns, the form the slab lanes read them in.
#pragma once

#include <cstdint>

namespace Tmpl
{

// Box k has lowX[k], highX[k], ... and the index first + k.
struct OffsetColumns
{
    const float* lowX;
    const float* highX;
    const float* lowY;
    const float* highY;
    const float* lowZ;
    const float* highZ;
    int32_t first;
};

} // namespace Tmpl
