// Pruned occlusion logic: the same culled set as the literal rule, from a few slab tests
// per row. Initialize lays the scene into a lattice grid when it is one; an Update then
// walks each row's ray back from its own box to the origin. Other scenes and origins take
// the cube map, and single rows the walk cannot serve the literal lanes over every box.
#pragma once

#include "logic/Logic.h"
#include "logic/PrunedCubeMap.h"
#include "logic/PrunedLattice.h"
#include "logic/PrunedRowLanes.h"
#include "logic/WorkerPool.h"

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
    uint64_t TestCount() const { return latticeLast ? tests : cubeMap.TestCount(); }
    // Whether the last Update walked the lattice (rather than the cube map).
    bool WalkedTheLattice() const { return latticeLast; }

private:
    uint64_t WalkRows(const Vec3& origin, const LatticeFrame& frame, uint64_t begin, uint64_t end,
                      uint64_t& rowTests);
    bool IsHidden(const SlabBoxes& boxes, const LatticeFrame& frame, uint32_t row, const RowStarts& starts,
                  uint64_t k, uint64_t& rowTests) const;
    const uint8_t* CulledFlags() const { return latticeLast ? culled.data() : cubeMap.CulledFlags(); }

    // The scene, and the culled flags of the lattice walk.
    std::vector<float> positionX, positionY, positionZ;
    std::vector<float> colorR, colorG, colorB;
    // The centres again as x, y, z, 0 per voxel, for the tests of single boxes.
    std::vector<float> centres;
    std::vector<uint8_t> culled;
    uint64_t count = 0;
    float halfSize = 0.0f;
    PrunedLattice lattice;
    PrunedCubeMap cubeMap;
    bool latticeLast = false;
    uint64_t tests = 0;
    WorkerPoolHolder workers;
};

} // namespace Tmpl
