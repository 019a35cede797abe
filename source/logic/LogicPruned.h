// Pruned occlusion logic: the same culled set as the literal rule, from a few slab tests
// per row. Initialize lays the scene into a lattice grid when it is one; an Update then
// walks each row's ray back from its own box to the origin. Origins far from the scene
// (beyond the walk's reach) test every box in SIMD lanes after the lattice's neighbours,
// other scenes and origins take the cube map, and single rows the walk cannot serve the
// literal lanes over every box.
#pragma once

#include "logic/Logic.h"
#include "logic/PrunedCubeMap.h"
#include "logic/PrunedFullScan.h"
#include "logic/PrunedLattice.h"
#include "logic/PrunedRowLanes.h"
#include "logic/WorkerPool.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Tmpl
{

class LogicPruned : public Logic
{
public:
    bool Initialize(const Settings& settings, const std::vector<Voxel>& voxels) override;
    // Rows split across settings.threadCount threads (1 = this thread only), at most ThreadLimit.
    uint64_t Update(const Settings& settings, const Vec3& origin) override;
    // The cube map places its boxes in at most this many parts.
    uint32_t ThreadLimit() const override { return PrunedCubeMap::MaxParts; }
    uint64_t FillVertices(const Settings& settings, void* destination) override;

    uint64_t Count() const { return count; }
    bool IsCulled(uint64_t index) const { return CulledFlags()[index] != 0; }
    // Pairs of a row and a box that the last Update ran the slab test on.
    uint64_t TestCount() const { return path == Path::CubeMap ? cubeMap.TestCount() : tests; }
    // Whether the last Update walked the lattice, or tested every box from far away.
    bool WalkedTheLattice() const { return path == Path::Walk; }
    bool ScannedEveryBox() const { return path == Path::EveryBox; }

private:
    enum class Path : uint8_t
    {
        Walk,
        EveryBox,
        CubeMap,
    };

    void MeasureScene();
    bool IsFar(const Vec3& origin) const;
    uint64_t RunWalk(const Settings& settings, const Vec3& origin, const LatticeFrame& frame);
    uint64_t RunEveryBox(const Settings& settings, const Vec3& origin);
    uint64_t CullFarRows(const SlabBoxes& boxes, bool neighbours, uint64_t begin, uint64_t end,
                         uint64_t& rowTests);
    uint64_t TryNeighbours(const SlabBoxes& boxes, uint64_t first, uint64_t last, uint32_t* pending,
                           Vec3* inverses, size_t& pendingCount, uint64_t& rowTests);
    template <class Rows> uint64_t RunBlocks(const Settings& settings, uint64_t blockRows, Rows&& rows);
    uint64_t WalkRows(const Vec3& origin, const LatticeFrame& frame, uint64_t begin, uint64_t end,
                      uint64_t& rowTests);
    bool IsHidden(const SlabBoxes& boxes, const LatticeFrame& frame, uint32_t row, const RowStarts& starts,
                  uint64_t k, uint64_t& rowTests) const;
    const uint8_t* CulledFlags() const
    {
        return path == Path::CubeMap ? cubeMap.CulledFlags() : culled.data();
    }

    // The scene, and the culled flags of the walk and the far scan.
    std::vector<float> positionX, positionY, positionZ;
    std::vector<float> colorR, colorG, colorB;
    // The centres again as x, y, z, 0 per voxel, for the tests of single boxes.
    std::vector<float> centres;
    std::vector<uint8_t> culled;
    uint64_t count = 0;
    float halfSize = 0.0f;
    PrunedLattice lattice;
    // The centre of the scene's bounding box and its half diagonal (infinite when a
    // position is not finite), for telling far origins.
    double sceneCentre[3] = {};
    double sceneRadius = INFINITY;
    EveryBoxOffsets farOffsets;
    PrunedCubeMap cubeMap;
    Path path = Path::CubeMap;
    uint64_t tests = 0;
    WorkerPoolHolder workers;
};

} // namespace Tmpl
