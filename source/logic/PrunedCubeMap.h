// The pruned design's general path: exact on any scene and origin. Every Update buckets the
// boxes by their direction from the origin in a cube map of several resolutions; each row
// tests only the boxes of its own cells, in SIMD lanes. It owns its copy of the positions.
#pragma once

#include "logic/Logic.h"
#include "logic/WorkerPool.h"

#include <cstdint>
#include <vector>

namespace Tmpl
{

struct PrunedScan;

class PrunedCubeMap
{
public:
    // Threads place the voxels in at most this many parts, so LogicPruned::ThreadLimit says
    // so and never asks for more threads.
    static constexpr uint32_t MaxParts = 64;

    bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels);
    // Rows split across settings.threadCount threads (1 = this thread only); allocates
    // only on the first Update after the scene size or the thread count changed.
    uint64_t Update(const Settings& settings, const Vec3& origin);

    uint64_t Count() const { return count; }
    bool IsCulled(uint64_t index) const { return culled[index] != 0; }
    const uint8_t* CulledFlags() const { return culled.data(); }
    // Pairs of a row and a box that the last Update ran the slab test on.
    uint64_t TestCount() const { return tests; }

private:
    void Prepare();
    uint32_t HomeCells(int32_t home, uint32_t* cells) const;
    uint32_t PlaceBox(uint64_t j, int32_t home, uint32_t* cells) const;
    uint32_t CellsOnFaces(const float (*bounds)[4], const bool* seen, uint32_t* cells) const;
    uint64_t PlaceVoxels(const Vec3& origin, float halfSize, uint64_t begin, uint64_t end);
    const uint32_t* CellsOf(uint64_t j, uint32_t* homeCells, uint32_t& placed) const;
    uint64_t PlaceChunk(const Vec3& origin, float halfSize, uint32_t chunk);
    template <class Entry, class Row> void ForEachPairOf(uint32_t part, Entry&& entry, Row&& row) const;
    void CountPart(uint32_t part);
    void TakeRoom(uint32_t part);
    void WritePart(uint32_t part);
    void FillPart(uint32_t part);
    void FillCells(const Settings& settings);
    uint64_t Run(const Settings& settings, const Vec3& origin);
    PrunedScan ScanView(bool allFull);

    // The scene.
    std::vector<float> positionX, positionY, positionZ;
    std::vector<uint8_t> culled;
    uint64_t count = 0;
    // Sizes fixed by the scene size: cube-map cells per face edge at the finest level,
    // and the levels, each half as fine as the one before.
    uint64_t preparedCount = UINT64_MAX;
    uint32_t finestCells = 1;
    uint32_t levels = 1;
    std::vector<uint32_t> levelBase;
    // Per box, rebuilt by every Update: offsets from the origin as the slab test computes
    // them, and the cells the box goes into.
    std::vector<float> lowX, highX, lowY, highY, lowZ, highZ;
    std::vector<uint32_t> boxCells;
    std::vector<uint8_t> boxCellCount;
    std::vector<int32_t> boxHome;
    // The cells: cellStart[c] to cellEnd[c] - 1 are the entries of cell c, in increasing
    // box index order; the cells of every level, then the list of boxes that contain the
    // origin and the lists of boxes with a zero offset on x, y and z.
    std::vector<uint32_t> cellCount;
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellEnd;
    std::vector<float> entryLowX, entryHighX, entryLowY, entryHighY, entryLowZ, entryHighZ;
    std::vector<int32_t> entryIndex;
    // Threads place the voxels in chunks and fill the cells in parts, as many as threads:
    // chunk c leaves part p the pairs entryPairStart[c][p] to entryPairStart[c][p + 1] - 1
    // (and rowPairStart likewise); each part takes room for its entries and rows from the
    // two counters.
    struct CellPair
    {
        uint32_t cell;
        uint32_t box;
    };
    uint32_t parts = 1;
    std::vector<CellPair> entryPairs;
    std::vector<CellPair> rowPairs;
    uint32_t entryPairStart[MaxParts][MaxParts + 1] = {};
    uint32_t rowPairStart[MaxParts][MaxParts + 1] = {};
    // Part p fills cells cellPartFirst[p] to cellPartFirst[p + 1] - 1 and the row cells
    // likewise; the part of every cell; the part count the split was made for.
    uint32_t cellPartFirst[MaxParts + 1] = {};
    uint32_t rowPartFirst[MaxParts + 1] = {};
    std::vector<uint8_t> cellPart;
    std::vector<uint8_t> rowCellPart;
    uint32_t splitParts = 0;
    uint32_t entryTop = 0;
    uint32_t rowTop = 0;
    // Per row: the inverse direction, how it is served, its finest cell; rows by cell.
    std::vector<float> inverseX, inverseY, inverseZ;
    std::vector<uint8_t> rowKind;
    std::vector<uint32_t> rowCell;
    std::vector<uint32_t> rowCount;
    std::vector<uint32_t> rowFill;
    std::vector<uint32_t> rowOrder;
    uint64_t tests = 0;
    WorkerPoolHolder workers;
};

} // namespace Tmpl
