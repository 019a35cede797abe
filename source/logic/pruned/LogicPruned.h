// Pruned occlusion logic: the same culled set as the rule in Logic.h, from a few slab tests
// per row. Initialize lays the scene into one grid (PrunedGrid.h); ChoosePath (LogicPruned.cpp)
// picks one path per Update, and each row either follows it or, where it cannot, goes on to
// the scan of every box:
// - Walk: the row's ray walks back over the grid from its own box to the origin, testing the
//   boxes of the cells it passes within a margin of (PrunedWalk.h).
// - Neighbours: the row tests the cells next to its own; what they leave undecided is scanned.
// - Scan: dod's SIMD scan of every box (ScanEveryBox, dod/RowScan.h).
// The grid takes a scene of finite positions and a positive finite half size whose cells
// span at most PrunedGrid::MaxCellsPerAxis (1024) per axis and MaxCells in all: two voxels
// 1022 cells apart on one axis are refused, and the scene is scanned, exactly as ever.
// docs/architecture.md draws the grid, a brick and one walk, and argues the margins step by
// step. The half size is Initialize's; Update's settings' half size is not read.
#pragma once

#include "logic/Logic.h"
#include "logic/WorkerPool.h"
#include "logic/dod/RowScan.h"
#include "logic/pruned/PrunedGrid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tmpl
{

class LogicPruned : public Logic
{
public:
    // The paths an Update or a row may take; as bits, what Paths() reports.
    enum Path : uint8_t
    {
        Walk = 1,
        Neighbours = 2,
        Scan = 4,
    };

    bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) override;
    // Rows split across the lent threads when there are enough of them to pay for the wakes.
    uint64_t Update(const Settings& settings, const Vec3& origin) override;
    uint64_t FillVertices(const Settings& settings, void* destination) override;

    uint64_t Count() const { return count; }
    bool IsCulled(uint64_t index) const { return culled[index] != 0; }
    // Pairs of a row and a box that the last Update ran the slab test on.
    uint64_t TestCount() const { return tests; }
    // The paths the last Update's rows took, and their names joined by "+" ("walk+scan").
    uint8_t Paths() const { return paths; }
    static std::string PathNames(uint8_t paths);
    // An Update too short to pay for waking workers runs on the calling thread alone; tests
    // turn that off to run the tables' small scenes on the lent threads too.
    void ShareShortUpdates(bool share) { shareShortUpdates = share; }

private:
    struct UpdateRun;
    Path ChoosePath(const BoxScan& boxes, GridFrame& frame, bool& neighboursFirst) const;
    uint64_t RunRows(const UpdateRun& run);

    // The scene in index order (for the scan and the points), and the culled flags.
    std::vector<float> positionX, positionY, positionZ;
    std::vector<float> colorR, colorG, colorB;
    std::vector<uint8_t> culled;
    uint64_t count = 0;
    float halfSize = 0.0f;
    PrunedGrid grid;
    uint64_t tests = 0;
    uint8_t paths = 0;
    // Keeps the grid's read ahead (ReadAhead) from being dropped.
    uint64_t readAheadSum = 0;
    bool shareShortUpdates = false;
};

} // namespace Tmpl
