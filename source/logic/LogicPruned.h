// Pruned occlusion logic: the same culled set as the literal rule, from far fewer slab
// tests. Every Update buckets the boxes by their direction from the origin in a cube map
// of several resolutions; each row tests only the boxes of its own cells, in SIMD lanes.
#pragma once

#include "logic/Logic.h"
#include "logic/WorkerPool.h"

#include <cstdint>
#include <vector>

namespace Tmpl
{

struct PrunedScan;

class LogicPruned : public Logic
{
public:
    bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) override;
    // Rows split across settings.threadCount threads (1 = this thread only); allocates
    // only on the first Update after the scene size changed.
    uint64_t Update(const Settings& settings, const Vec3& origin) override;
    uint64_t FillVertices(const Settings& settings, void* destination) override;

    uint64_t Count() const { return count; }
    bool IsCulled(uint64_t index) const { return culled[index] != 0; }
    // Pairs of a row and a box that the last Update ran the slab test on.
    uint64_t TestCount() const { return tests; }

private:
    void Prepare();
    bool PlaceBoxes(const Vec3& origin, float halfSize);
    void PlaceRows(const Vec3& origin, bool servable);
    void FillCells();
    PrunedScan ScanView();

    // The scene.
    std::vector<float> positionX, positionY, positionZ;
    std::vector<float> colorR, colorG, colorB;
    std::vector<uint8_t> culled;
    uint64_t count = 0;
    // Sizes fixed by the scene size: cube-map cells per face edge at the finest level,
    // and the levels, each half as fine as the one before.
    uint64_t preparedCount = UINT64_MAX;
    uint32_t finestCells = 1;
    uint32_t levels = 1;
    std::vector<uint32_t> levelBase;
    // Per box, rebuilt by every Update: offsets from the origin as the slab test computes
    // them, and the cells the box goes into (level, then per face a rectangle of cells).
    std::vector<float> lowX, highX, lowY, highY, lowZ, highZ;
    std::vector<uint8_t> boxLevel;
    std::vector<uint8_t> boxFaces;
    std::vector<uint8_t> boxCells; // per face: u low, u high, w low, w high at the finest level
    std::vector<uint8_t> boxLists; // bit 0: contains the origin; bits 1-3: a zero offset on x, y, z
    // The cells: entries of cell c are cellStart[c] to cellStart[c + 1] - 1, in index order.
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellFill;
    std::vector<float> entryLowX, entryHighX, entryLowY, entryHighY, entryLowZ, entryHighZ;
    std::vector<int32_t> entryIndex;
    // Per row: the inverse direction, how it is served, its finest cell; rows in cell order.
    std::vector<float> inverseX, inverseY, inverseZ;
    std::vector<uint8_t> rowKind;
    std::vector<uint32_t> rowCell;
    std::vector<uint32_t> rowOrder;
    std::vector<uint32_t> cellRows;
    uint64_t tests = 0;
    WorkerPoolHolder workers;
};

} // namespace Tmpl
