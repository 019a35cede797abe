// Pruned occlusion logic: the same culled set as the rule in Logic.h, from a few slab tests
// per row. Initialize lays every scene into one grid (PrunedGrid.h); each row of an Update
// takes one of three paths, and the last Update says which it took:
// - "walk": the row's ray walks back from its own box to the origin over the grid. Every scene
//   the grid takes (finite positions, a positive finite half size, at most MaxCells cells),
//   lattices, jittered scenes, duplicates and overlapping boxes alike, from a finite origin
//   whose margin (rounding at its distance plus how far centres sit from their cells' centres)
//   stays within PrunedGrid::MaxMargin, and within CheapMargin (half a cell) when the origin
//   is farther than FarSpans grid diagonals: the large scene to about 9e7 away with half size
//   20; a scene jittered by a whole half size (margin just past half a cell) to about 256
//   diagonals, 1.2e6 for the large one.
// - "neighbours": the same scenes from origins beyond that, when every box offset is finite:
//   the row tries the cells next to its own, and what they leave undecided goes on to the scan.
// - "scan": LogicDOD's SIMD scan of every box (ScanEveryBox), for every row of a scene the
//   grid does not take or from a non-finite origin, and for the rows the other paths cannot
//   serve: own box not hit within FLT_MAX, a NaN or huge inverse component, or an infinite
//   one on an axis where the origin lies near a cell's face plane.
// The half size is Initialize's; Update's settings' half size is not read.
#pragma once

#include "logic/Logic.h"
#include "logic/WorkerPool.h"
#include "logic/pruned/PrunedGrid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tmpl
{

class LogicPruned : public Logic
{
public:
    // The paths a row may take, as bits of Paths().
    enum Path : uint8_t
    {
        Walk = 1,
        Neighbours = 2,
        Scan = 4,
    };

    bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) override;
    // Rows split across settings.threadCount threads (1 = this thread only).
    uint64_t Update(const Settings& settings, const Vec3& origin) override;
    uint64_t FillVertices(const Settings& settings, void* destination) override;
    uint32_t LastUpdateThreadCount() const override { return workers.LastRunThreadCount(); }

    uint64_t Count() const { return count; }
    bool IsCulled(uint64_t index) const { return culled[index] != 0; }
    // Pairs of a row and a box that the last Update ran the slab test on.
    uint64_t TestCount() const { return tests; }
    // The paths the last Update's rows took, and their names joined by "+" ("walk+scan").
    uint8_t Paths() const { return paths; }
    static std::string PathNames(uint8_t paths);

private:
    struct UpdateRun;
    uint64_t RunRows(const Settings& settings, const UpdateRun& run);

    // The scene in index order (for the scan and the points), and the culled flags.
    std::vector<float> positionX, positionY, positionZ;
    std::vector<float> colorR, colorG, colorB;
    std::vector<uint8_t> culled;
    uint64_t count = 0;
    float halfSize = 0.0f;
    PrunedGrid grid;
    uint64_t tests = 0;
    uint8_t paths = 0;
    WorkerPoolHolder workers;
};

} // namespace Tmpl
