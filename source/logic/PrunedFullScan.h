// The rows of the pruned design that no pruning serves: the literal rule over every box in
// SIMD lanes (the instruction set chosen at run time), for single rows and for blocks of rows.
#pragma once

#include "logic/OffsetColumns.h"
#include "logic/PrunedWalk.h"

#include <cstdint>
#include <vector>

namespace Tmpl
{

// The box the rule ends on for a ray with this inverse direction over boxes 0 to count - 1;
// -1 when it keeps the row's own start (no box hit within FLT_MAX).
int64_t NearestOfEveryBox(const SlabBoxes& boxes, uint64_t count, const Vec3& inverse);

// Every box's offsets from one origin as the slab test forms them, formed once per Update;
// fast when every offset is finite and the half size at least 0 (what the fast lanes need).
struct EveryBoxOffsets
{
    std::vector<float> lowX, highX, lowY, highY, lowZ, highZ;
    uint64_t count = 0;
    bool fast = false;

    void Form(const SlabBoxes& boxes, uint64_t boxCount);
    OffsetColumns Columns() const;
};

// Rows that test every box: row rows[k] with the inverse direction inverses[k].
constexpr size_t EveryBoxRowsMax = 256;
struct EveryBoxRows
{
    const uint32_t* rows;
    const Vec3* inverses;
    size_t count;
};

// Sets culled[row] for each of the rows by the rule over every box and returns how many are
// culled, adding the slab tests run to tests: rows with a finite inverse direction in blocks of four of one
// sign pattern sharing each load (the fast lanes, when the offsets allow), the others in the literal lanes,
// once per distinct inverse direction (the rule's outcome depends on nothing else).
uint64_t CullOverEveryBox(const EveryBoxOffsets& offsets, const EveryBoxRows& rows, uint8_t* culled,
                          uint64_t& tests);

} // namespace Tmpl
