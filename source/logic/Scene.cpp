// Scene generation: a central sphere and a tilted ring of eight, and every grid cell
// whose centre lies in one of them, coloured from rand in its fixed call and byte order.
#include "logic/Scene.h"

#include <cstdint>
#include <cstdlib>

namespace Tmpl
{

namespace
{

constexpr int GridCells = 100;
constexpr int RingCount = 8;

// Six rand calls, each reduced modulo 255: low bytes of z, y, x, then their high bytes.
void RandomTriple(uint32_t& x, uint32_t& y, uint32_t& z)
{
    uint32_t bytes[6];
    for (uint32_t& byte : bytes)
        byte = static_cast<uint32_t>(std::rand() % 255);
    z = bytes[0] | (bytes[3] << 8);
    y = bytes[1] | (bytes[4] << 8);
    x = bytes[2] | (bytes[5] << 8);
}

bool InsideAny(const Vec3& p, const std::vector<Vec4>& shapes)
{
    for (const Vec4& shape : shapes)
    {
        const Vec3 d = p - Vec3{shape.x, shape.y, shape.z};
        if (std::sqrt((d.y * d.y + d.x * d.x) + d.z * d.z) <= shape.w)
            return true;
    }
    return false;
}

// splitmix64: integer steps only, so the sequence is the same everywhere.
uint64_t NextJitterBits(uint64_t& state)
{
    state += 0x9E3779B97F4A7C15ull;
    uint64_t bits = state;
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
    return bits ^ (bits >> 31);
}

// A multiple of 2^-23 in [-1, 1]: the top 24 bits shifted, exact in a float. The top value
// is taken as 1 so both ends can be reached.
float NextUnitOffset(uint64_t& state)
{
    const uint32_t top = static_cast<uint32_t>(NextJitterBits(state) >> 40);
    const uint32_t clamped = top == 0xFFFFFFu ? 0x1000000u : top;
    return static_cast<float>(clamped) * 0x1p-23f - 1.0f;
}

} // namespace

bool ParseSceneSize(const std::string& text, SceneSize& size)
{
    for (const SceneSizeEntry& entry : SceneSizes)
        if (text == entry.name || text == entry.number)
        {
            size = entry.size;
            return true;
        }
    return false;
}

namespace
{

const SceneSizeEntry& SceneSizeEntryOf(SceneSize size)
{
    for (const SceneSizeEntry& entry : SceneSizes)
        if (entry.size == size)
            return entry;
    return SceneSizes[0];
}

} // namespace

float SceneScale(SceneSize size)
{
    return SceneSizeEntryOf(size).scale;
}

const char* SceneSizeName(SceneSize size)
{
    return SceneSizeEntryOf(size).name;
}

std::vector<Vec4> BuildShapes(float scale)
{
    std::vector<Vec4> shapes;
    shapes.push_back({0.0f, 0.0f, 0.0f, 250.0f * scale});
    const float b = 550.0f * scale;
    Mat4 ring({b, 0, 0, 0}, {0, b, 0, 0}, {0, 0, b, 0}, {0, -b, 0, 1});
    ring = Rotate(ring, 0.43633232f, {1.0f, 0.0f, 0.0f});
    for (int i = 0; i < RingCount; ++i)
    {
        const Mat4 r = Rotate(ring, (static_cast<float>(i) * 45.0f) * Radians, {0.0f, 1.0f, 0.0f});
        // R x (1, 1, 1, 1), summed pairwise
        const Vec4 centre = (r.columns[0] + r.columns[1]) + (r.columns[2] + r.columns[3]);
        shapes.push_back({centre.x, centre.y, centre.z, 100.0f * scale});
    }
    return shapes;
}

Vec3 RandomColor()
{
    uint32_t lowX, lowY, lowZ, highX, highY, highZ;
    RandomTriple(lowX, lowY, lowZ);
    RandomTriple(highX, highY, highZ);
    const auto component = [](uint32_t high, uint32_t low)
    { return static_cast<float>(high * 65536u + low) * 2.32830644e-10f; };
    return {component(highX, lowX), component(highY, lowY), component(highZ, lowZ)};
}

std::vector<Voxel> BuildScene(float scale, float voxelHalfSize)
{
    const std::vector<Vec4> shapes = BuildShapes(scale);
    const float spacing = voxelHalfSize * 2.0f;
    std::vector<Voxel> voxels;
    for (int ix = 0; ix < GridCells; ++ix)
        for (int iy = 0; iy < GridCells; ++iy)
            for (int iz = 0; iz < GridCells; ++iz)
            {
                const Vec3 p = {(static_cast<float>(ix) + -50.0f) * spacing,
                                (static_cast<float>(iy) + -50.0f) * spacing,
                                (static_cast<float>(iz) + -50.0f) * spacing};
                if (InsideAny(p, shapes))
                    voxels.push_back({p, RandomColor()});
            }
    return voxels;
}

std::vector<Voxel> BuildScene(SceneSize size, float voxelHalfSize)
{
    return BuildScene(SceneScale(size), voxelHalfSize);
}

void JitterPositions(std::vector<Voxel>& voxels, float fraction, float voxelHalfSize)
{
    constexpr uint64_t Seed = 0x766F78656C6A6974ull;
    uint64_t state = Seed;
    const float reach = fraction * voxelHalfSize;
    for (Voxel& voxel : voxels)
    {
        // |unit| <= 1, so each offset stays within reach after rounding.
        const float x = NextUnitOffset(state) * reach;
        const float y = NextUnitOffset(state) * reach;
        const float z = NextUnitOffset(state) * reach;
        voxel.position = voxel.position + Vec3{x, y, z};
    }
}

} // namespace Tmpl
