// dod, the data-oriented design, owns this folder:
// - LogicDOD (here and LogicDOD.cpp): every voxel attribute and every per-ray value in its own
//   array of MaxVoxels elements inside the object (about 49 MiB, so create it on the heap),
//   walked by flat loops. Update tests several boxes per instruction; UpdateScalar, one box at
//   a time, is the reference.
// - LogicDODScalar: that scalar loop as a design of its own.
// - RowScan.h/.cpp: the row scan both run, compiled for several instruction sets by Highway,
//   the best the processor has picked at run time; pruned scans what it cannot walk with it.
// - SlabLanes-inl.h (with OffsetColumns.h): the slab test in SIMD lanes, fast and literal.
#pragma once

#include "base/Assert.h"
#include "logic/Logic.h"
#include "logic/WorkerPool.h"
#include "logic/dod/RowScan.h"

namespace Tmpl
{

class LogicDOD : public Logic
{
public:
    bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) override;
    // SIMD rows, split across the lent threads. Rows whose
    // ray has a non-finite inverse component take the literal form in lanes, every selection of
    // the rule in Logic.h compared as written, and so does every row when a box offset is not finite or the
    // half size is negative.
    uint64_t Update(const Settings& settings, const Vec3& origin) override;
    uint64_t FillVertices(const Settings& settings, void* destination) override;

    // The rule in Logic.h one pair at a time, same threads; gives the same flags as Update.
    uint64_t UpdateScalar(const Settings& settings, const Vec3& origin);

    // Name of the instruction set Update runs with, e.g. "AVX2": the best one compiled in that
    // the processor has (Highway's hwy::SetSupportedTargetsForTest narrows the choice).
    static const char* SimdTargetName();

    uint64_t Count() const { return count; }
    bool IsCulled(uint64_t index) const
    {
        VOXEL_ASSERT(index < count, "a voxel of the scene");
        return culled[index];
    }

private:
    uint64_t UpdateRows(const BoxScan& boxes, bool vectorised, uint64_t begin, uint64_t end);
    void BeginRow(const Vec3& origin, uint64_t i);
    void FinishRow(const RowScan& row);
    void ScanReference(const BoxScan& boxes, uint64_t begin, uint64_t end);
    void ScanVectorised(const BoxScan& boxes, uint64_t begin, uint64_t end);

    // Rows handed to ScanEveryBox at a time.
    static constexpr size_t ScanChunk = 1024;
    // The fewest rows a thread takes at a time: a group of the SIMD scan (16 blocks of 4) is
    // filled and its tiles' offsets are shared by enough rows.
    static constexpr uint64_t RowsPerChunk = 64;

    float positionX[MaxVoxels];
    float positionY[MaxVoxels];
    float positionZ[MaxVoxels];
    float colorR[MaxVoxels];
    float colorG[MaxVoxels];
    float colorB[MaxVoxels];
    bool culled[MaxVoxels];
    float inverseDirectionX[MaxVoxels];
    float inverseDirectionY[MaxVoxels];
    float inverseDirectionZ[MaxVoxels];
    float nearestDistance[MaxVoxels];
    uint64_t nearestIndex[MaxVoxels];
    uint64_t count = 0;
    // Initialize's half size: every box is rebuilt from it, whatever Update's settings say.
    float halfSize = 0.0f;
};

} // namespace Tmpl
