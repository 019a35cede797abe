// The rows of the pruned design that the lattice walk cannot serve: the literal rule over
// every box in SIMD lanes (the instruction set chosen at run time), offsets made tile by tile.
#pragma once

#include "logic/PrunedWalk.h"

#include <cstdint>

namespace Tmpl
{

// The box the rule ends on for a ray with this inverse direction over boxes 0 to count - 1;
// -1 when it keeps the row's own start (no box hit within FLT_MAX).
int64_t NearestOfEveryBox(const SlabBoxes& boxes, uint64_t count, const Vec3& inverse);

} // namespace Tmpl
