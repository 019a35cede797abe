// Box offsets from the origin as columns, the form the slab lanes read them in.
#pragma once

#include <cstdint>

namespace Tmpl
{

// Box k has lowX[k], highX[k], ... and the index index[k], or first + k without an index column.
struct OffsetColumns
{
    const float* lowX;
    const float* highX;
    const float* lowY;
    const float* highY;
    const float* lowZ;
    const float* highZ;
    const int32_t* index;
    int32_t first;
};

} // namespace Tmpl
