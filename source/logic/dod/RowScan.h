// The row scan: what every row of one Update tests its ray against (BoxScan), one row's
// ray and nearest box (RowScan), and the scans over every box, SIMD or one box at a time
// (RowScan.cpp). dod's Update and pruned's rows that it cannot walk go through them.
#pragma once

#include "logic/Math.h"

#include <cstddef>
#include <cstdint>

namespace Tmpl
{

// What every row of one Update tests its ray against.
struct BoxScan
{
    const float* positionX;
    const float* positionY;
    const float* positionZ;
    uint64_t count;
    Vec3 origin;
    float halfSize;
    // Every box offset finite and the half size at least 0: what the fast lanes need.
    bool fastBoxes;
};

// One row's ray and the nearest box found so far; nearestIndex -1 means none yet.
struct RowScan
{
    Vec3 inverseDirection;
    float nearestDistance;
    int64_t nearestIndex;
    uint64_t row;
};

// The SIMD scan of LogicDOD::Update, for any rows: each row's ray against every box, its
// nearestDistance and nearestIndex carried on as the rule in Logic.h carries them (start
// them at FLT_MAX and -1). Rows of one sign pattern share each load, four at a time.
void ScanEveryBox(const BoxScan& boxes, RowScan* rows, size_t rowCount);

// Whether every box offset from boxes.origin is finite (half size and positions as given).
bool BoxOffsetsAllFinite(const BoxScan& boxes);

// The reference loop of LogicDOD::UpdateScalar for any rows: the rule in Logic.h one box
// at a time, in the same carried state as ScanEveryBox.
void ScanEveryBoxOneAtATime(const BoxScan& boxes, RowScan* rows, size_t rowCount);

// Name of the instruction set the SIMD scan runs with, e.g. "AVX2": the best one compiled in
// that the processor has (Highway's hwy::SetSupportedTargetsForTest narrows the choice).
const char* RowScanTargetName();

} // namespace Tmpl
