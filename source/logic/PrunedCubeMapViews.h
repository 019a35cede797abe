// What the cube map's lanes read and write: the row scan's view of the cells and rows, the
// placement's view of the voxels, and the limits of what the cells serve (argued in
// PrunedCubeMap.cpp). Both lane files are compiled per instruction set with Highway.
#pragma once

#include "logic/Math.h"
#include "logic/OffsetColumns.h"

#include <cstddef>
#include <cstdint>

namespace Tmpl
{

// Rows: served from the cells with a finite inverse, from the cells and the zero-offset
// lists with one or two infinite components, or by the full scan.
enum RowKind : uint8_t
{
    RowFinite = 0,
    RowPlane = 1,
    RowFull = 2,
};
// Columns are padded by the widest vector so that a masked last load stays inside.
constexpr size_t ColumnPadding = 16;
// Levels at most (finest 64 cells per face edge down to 1); each level's cells are twice
// as wide as the level's before.
constexpr uint32_t MaxLevels = 8;
// Lists per row: one cell per level, the boxes containing the origin, two zero-offset lists.
constexpr size_t MaxLists = MaxLevels + 3;
// Cells of one box at most: four on each of at most five faces, and three zero-offset lists.
constexpr size_t MaxEntriesPerBox = 24;

// What the row scan reads: the boxes' offsets, the cells, and the rows in cell order.
struct PrunedScan
{
    OffsetColumns boxes;   // in index order
    OffsetColumns entries; // the cells' entries, with their box indexes
    const uint32_t* cellStart;
    const uint32_t* cellEnd;
    const uint32_t* levelBase;
    uint32_t levels;
    uint32_t finestCells;
    uint32_t originList; // boxes that contain the origin; the zero-offset lists follow
    const float* inverseX;
    const float* inverseY;
    const float* inverseZ;
    const uint8_t* rowKind;
    const uint32_t* rowCell;
    const uint32_t* rowOrder;
    uint8_t* culled;
    uint64_t count;
    bool allFull; // no row can be served from the cells; rowOrder is not filled
};
// What the placement lanes read and write for voxels begin to end - 1: each voxel as a
// box (offsets, and its cells on the face it is seen on when it stays inside that face)
// and as a row (inverse direction, kind, finest cell).
struct PlaceView
{
    const float* positionX;
    const float* positionY;
    const float* positionZ;
    float* lowX;
    float* highX;
    float* lowY;
    float* highY;
    float* lowZ;
    float* highZ;
    float* inverseX;
    float* inverseY;
    float* inverseZ;
    uint8_t* rowKind;
    uint32_t* rowCell;
    // Per box seen on one face only: its first cell, its level, and whether it takes a
    // second cell along u and along w (the Home bits below); HomeUnknown when the faces
    // must be worked out one by one, HomeUnservable when the cube map cannot serve it.
    int32_t* boxHome;
    Vec3 origin;
    float halfSize;
    uint32_t finestCells;
    uint32_t levels;
};
constexpr int32_t HomeUnknown = -1;
constexpr int32_t HomeUnservable = -2;
constexpr int HomeLevelShift = 24;
constexpr int HomeWideUShift = 28;
constexpr int HomeWideWShift = 29;
constexpr uint32_t HomeCellMask = (1u << HomeLevelShift) - 1;
// Rows and boxes the cube map can serve (see the note at the top).
constexpr float OffsetLimit = 18446744073709551616.0f; // 2^64
constexpr float InverseLow = 0.5f;
constexpr float InverseHigh = 4294967296.0f;    // 2^32
constexpr float GrowthFactor = 1.0f / 65536.0f; // 2^-16
constexpr float GrowthFloor = 7.52316385e-37f;  // 2^-120
constexpr float FaceMargin = 1.0f / 4096.0f;    // 2^-12

// Rows rowOrder[begin] to rowOrder[end - 1] (rows begin to end - 1 when allFull): sets their
// culled flags, returns how many are culled and adds the slab tests run to tests.
uint64_t ScanCubeMapRows(const PrunedScan& scan, uint64_t begin, uint64_t end, uint64_t* tests);

// Places voxels begin to end - 1 as PlaceView describes.
void PlaceCubeMapVoxels(const PlaceView& view, uint64_t begin, uint64_t end);

} // namespace Tmpl
