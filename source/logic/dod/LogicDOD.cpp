// The data-oriented design: the columns, Initialize, the Update and its scalar twin. Each
// Update computes every row's inverse direction into the columns, hands the rows to the row
// scan (RowScan.h: SIMD, or one box at a time for UpdateScalar), and keeps the nearest box.
#include "logic/dod/LogicDOD.h"

#include "logic/VoxelVertices.h"

#include <algorithm>
#include <cfloat>

namespace Tmpl
{

const char* LogicDOD::SimdTargetName()
{
    return RowScanTargetName();
}

bool LogicDOD::Initialize(const Settings& settings, const std::vector<Voxel>& voxels)
{
    if (voxels.size() > MaxVoxels)
        return false;
    halfSize = settings.voxelHalfSize;
    SplitIntoColumns(voxels, positionX, positionY, positionZ, colorR, colorG, colorB);
    count = voxels.size();
    return true;
}

void LogicDOD::BeginRow(const Vec3& o, uint64_t i)
{
    nearestDistance[i] = FLT_MAX;
    const Vec3 inverse = InverseDirection(o, {positionX[i], positionY[i], positionZ[i]});
    inverseDirectionX[i] = inverse.x;
    inverseDirectionY[i] = inverse.y;
    inverseDirectionZ[i] = inverse.z;
    nearestIndex[i] = i;
    culled[i] = false;
}

void LogicDOD::FinishRow(const RowScan& row)
{
    nearestDistance[row.row] = row.nearestDistance;
    nearestIndex[row.row] = row.nearestIndex < 0 ? row.row : static_cast<uint64_t>(row.nearestIndex);
}

void LogicDOD::ScanReference(const BoxScan& boxes, uint64_t begin, uint64_t end)
{
    for (uint64_t i = begin; i < end; ++i)
    {
        BeginRow(boxes.origin, i);
        RowScan row = {
            {inverseDirectionX[i], inverseDirectionY[i], inverseDirectionZ[i]}, nearestDistance[i], -1, i};
        ScanEveryBoxOneAtATime(boxes, &row, 1);
        FinishRow(row);
    }
}

void LogicDOD::ScanVectorised(const BoxScan& boxes, uint64_t begin, uint64_t end)
{
    RowScan rows[ScanChunk];
    for (uint64_t first = begin; first < end; first += ScanChunk)
    {
        const size_t rowCount = static_cast<size_t>(std::min<uint64_t>(ScanChunk, end - first));
        for (size_t k = 0; k < rowCount; ++k)
        {
            const uint64_t i = first + k;
            BeginRow(boxes.origin, i);
            rows[k] = {{inverseDirectionX[i], inverseDirectionY[i], inverseDirectionZ[i]},
                       nearestDistance[i],
                       -1,
                       i};
        }
        ScanEveryBox(boxes, rows, rowCount);
        for (size_t k = 0; k < rowCount; ++k)
            FinishRow(rows[k]);
    }
}

uint64_t LogicDOD::UpdateRows(const BoxScan& boxes, bool vectorised, uint64_t begin, uint64_t end)
{
    if (vectorised)
        ScanVectorised(boxes, begin, end);
    else
        ScanReference(boxes, begin, end);
    uint64_t culledCount = 0;
    for (uint64_t i = begin; i < end; ++i)
    {
        culled[i] = nearestIndex[i] != i;
        if (culled[i])
            ++culledCount;
    }
    return culledCount;
}

uint64_t LogicDOD::Update(const Settings&, const Vec3& origin)
{
    BoxScan boxes = {positionX, positionY, positionZ, count, origin, halfSize, false};
    // The fast lanes need each box's low offset at most its high one (a half size of at
    // least 0) and no NaN in any slab product (every box offset finite).
    boxes.fastBoxes = halfSize >= 0.0f && BoxOffsetsAllFinite(boxes);
    auto rows = [this, &boxes](uint64_t begin, uint64_t end) { return UpdateRows(boxes, true, begin, end); };
    return SplitRows(count, rows, RowsPerChunk);
}

uint64_t LogicDOD::UpdateScalar(const Settings&, const Vec3& origin)
{
    const BoxScan boxes = {positionX, positionY, positionZ, count, origin, halfSize, false};
    auto rows = [this, &boxes](uint64_t begin, uint64_t end) { return UpdateRows(boxes, false, begin, end); };
    return SplitRows(count, rows, RowsPerChunk);
}

uint64_t LogicDOD::FillVertices(const Settings& settings, void* destination)
{
    const VoxelColumns<bool> voxels = {positionX, positionY, positionZ, colorR,
                                       colorG,    colorB,    culled,    count};
    return WriteVoxelVertices(settings, voxels, destination);
}

} // namespace Tmpl
