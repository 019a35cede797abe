// The pruned design's scene structure: the voxels as the cells of one lattice (spacing
// twice the half size), a grid with the voxel of every cell, and the Chebyshev distance
// from every cell to the nearest occupied one. Built from the scene alone, read by Updates.
#pragma once

#include "logic/Math.h"

#include <cstdint>
#include <vector>

namespace Tmpl
{

// What a walk needs for one origin, in cell units (cell k spans k - 1/2 to k + 1/2 on
// each axis): the origin, the margin every box grows by, whether the origin is within
// that margin of a face plane, and the coordinates beyond which no grown box lies.
struct LatticeFrame
{
    double origin[3];
    double margin;
    bool nearPlane[3];
    double stopLow[3];
    double stopHigh[3];
};

class PrunedLattice
{
public:
    // Empty cells around the occupied ones, so that every neighbour is in the grid.
    static constexpr int64_t Padding = 1;
    // The largest margin a frame may have: below a cell, so that a walk's point always lies
    // inside the empty cube it jumps across.
    static constexpr double MaxMargin = 0.9;

    // False, and no lattice, unless the half size is positive and finite, every position is
    // finite and within a quarter spacing of the points of one lattice, no two share a cell, and the
    // grid stays within MaxCells.
    bool Build(const float* x, const float* y, const float* z, uint64_t count, float voxelHalfSize);
    bool Valid() const { return valid; }
    float HalfSize() const { return halfSize; }
    double Spacing() const { return spacing; }

    // False when the origin is not finite or so far away that the margin exceeds MaxMargin.
    bool Frame(const Vec3& origin, LatticeFrame& frame) const;

    // The cell of a point in cell units.
    static int64_t CellOf(double coordinate) { return static_cast<int64_t>(std::floor(coordinate + 0.5)); }
    // The voxel in cell (x, y, z), -1 for an empty cell or one outside the grid.
    int32_t VoxelAt(int64_t x, int64_t y, int64_t z) const
    {
        return Inside(x, y, z) ? voxelOfCell[Index(x, y, z)] : -1;
    }
    // Cells from (x, y, z) to the nearest occupied one along the worst axis, at most 255;
    // 0 outside the grid.
    uint8_t DistanceAt(int64_t x, int64_t y, int64_t z) const
    {
        return Inside(x, y, z) ? distance[Index(x, y, z)] : 0;
    }
    const int64_t* Size() const { return size; }
    // The grid index of voxel k's cell, and the index step of one cell along each axis.
    uint32_t CellOfVoxel(uint64_t k) const { return cellOfVoxel[k]; }
    int64_t Stride(int axis) const { return axis == 0 ? 1 : axis == 1 ? size[0] : size[0] * size[1]; }
    // The voxel in the cell of grid index cell (which must be in the grid), -1 for none.
    int32_t VoxelAtIndex(int64_t cell) const { return voxelOfCell[static_cast<size_t>(cell)]; }
    // Per voxel the voxels across its six faces, -1 for none: entry 6 k + 2 axis + side is
    // voxel k's neighbour on axis towards lower (side 0) or higher (side 1) coordinates.
    const int32_t* FaceNeighbours() const { return faceNeighbours.data(); }

    static constexpr uint64_t MaxCells = uint64_t{1} << 23;

private:
    bool Inside(int64_t x, int64_t y, int64_t z) const
    {
        return static_cast<uint64_t>(x) < static_cast<uint64_t>(size[0]) &&
               static_cast<uint64_t>(y) < static_cast<uint64_t>(size[1]) &&
               static_cast<uint64_t>(z) < static_cast<uint64_t>(size[2]);
    }
    size_t Index(int64_t x, int64_t y, int64_t z) const
    {
        return static_cast<size_t>((z * size[1] + y) * size[0] + x);
    }
    bool CentreTheLattice(const float* coordinates, uint64_t count, double& reference) const;
    bool PlaceVoxels(const float* const* columns, uint64_t count);
    void FillFaceNeighbours();
    void FillDistances();
    void RowDistances(int64_t first);
    void EnvelopeAlong(int64_t first, int64_t length, int64_t stride);

    bool valid = false;
    float halfSize = 0.0f;
    double spacing = 0.0;
    // World coordinates of the centre of cell 0 on each axis, and the grid's cells per axis.
    double base[3] = {};
    int64_t size[3] = {};
    // For the margins: the largest coordinate magnitude and the farthest a centre lies
    // from its lattice point.
    double largestCoordinate = 0.0;
    double largestDeviation = 0.0;
    std::vector<int32_t> voxelOfCell;
    std::vector<uint32_t> cellOfVoxel;
    std::vector<int32_t> faceNeighbours;
    std::vector<uint8_t> distance;
    // Scratch of the distance transform, kept between builds.
    std::vector<int32_t> lineIn, lineOut, envelopeSite, envelopeStart;
};

} // namespace Tmpl
