// The rule in Logic.h read one ray and one box at a time, with nothing shared with the
// logics under test (its own inverse direction and light position included); plus the scenes and origins the
// agreement tests run over.
#pragma once

#include <gtest/gtest.h>

#include "logic/Scene.h"
#include "logic/Voxel.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Tmpl::Testing
{

constexpr float HalfSize = 20.0f;

inline float Axis(const Vec3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// One flag per voxel, 1 = culled. Every selection is written as the rule states it, so
// NaN and infinite slab products take the same branch as there.
inline std::vector<uint8_t> ReferenceCulled(const std::vector<Voxel>& voxels, const Vec3& o, float h)
{
    const size_t n = voxels.size();
    std::vector<uint8_t> culled(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        const Vec3 c = voxels[i].position;
        const float dx = c.x - o.x;
        const float dy = c.y - o.y;
        const float dz = c.z - o.z;
        float s = dx * dx + dy * dy;
        s = s + dz * dz;
        const float k = 1.0f / std::sqrt(s);
        const float inverse[3] = {1.0f / (dx * k), 1.0f / (dy * k), 1.0f / (dz * k)};

        size_t nearest = i;
        float nearestDistance = FLT_MAX;
        for (size_t j = 0; j < n; ++j)
        {
            float tmin = 0.0f;
            float tmax = 0.0f;
            for (int axis = 0; axis < 3; ++axis)
            {
                const float centre = Axis(voxels[j].position, axis);
                const float start = Axis(o, axis);
                const float t1 = ((centre - h) - start) * inverse[axis];
                const float t2 = ((h + centre) - start) * inverse[axis];
                const float low = t1 >= t2 ? t2 : t1;
                const float high = t1 > t2 ? t1 : t2;
                if (axis == 0)
                {
                    tmin = low >= 0.0f ? low : 0.0f;
                    tmax = high > FLT_MAX ? FLT_MAX : high;
                }
                else
                {
                    tmin = tmin > low ? tmin : low;
                    tmax = tmax >= high ? high : tmax;
                }
            }
            const bool hit = !(tmin > tmax);
            if (hit && !(tmin > nearestDistance))
            {
                nearestDistance = tmin;
                nearest = j;
            }
        }
        culled[i] = nearest != i ? 1 : 0;
    }
    return culled;
}

inline uint64_t CulledCount(const std::vector<uint8_t>& flags)
{
    uint64_t count = 0;
    for (uint8_t flag : flags)
        count += flag;
    return count;
}

// Flags of any logic with Count() and IsCulled().
template <typename L> std::vector<uint8_t> FlagsOf(const L& logic)
{
    std::vector<uint8_t> flags(logic.Count());
    for (uint64_t k = 0; k < logic.Count(); ++k)
        flags[k] = logic.IsCulled(k) ? 1 : 0;
    return flags;
}

// Voxel for voxel, naming the first few indexes that differ and where those voxels are.
inline ::testing::AssertionResult SameFlags(const std::vector<uint8_t>& expected,
                                            const std::vector<uint8_t>& actual,
                                            const std::vector<Voxel>& voxels)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << "flag count " << actual.size() << ", expected " << expected.size();
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    int reported = 0;
    size_t differing = 0;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        if (expected[k] == actual[k])
            continue;
        if (differing++ == 0)
            result = ::testing::AssertionFailure();
        if (reported++ < 8)
            result << "\n  voxel " << k << " at (" << voxels[k].position.x << ", " << voxels[k].position.y
                   << ", " << voxels[k].position.z << "): culled " << int(actual[k]) << ", expected "
                   << int(expected[k]);
    }
    if (differing > 0)
        result << "\n  " << differing << " of " << expected.size() << " voxels differ";
    return result;
}

// The light as the program places it: degrees to radians, then on a circle of 1000 at height 10.
inline Vec3 LightPosition(float degrees)
{
    const float a = degrees * 0.017453292f;
    return {std::cos(a) * 1000.0f, 10.0f, std::sin(a) * 1000.0f};
}

struct NamedOrigin
{
    std::string name;
    Vec3 origin;
};

// The first voxel whose 2 x 2 x 2 block towards +x, +y, +z is complete, so that its +x face,
// its +x+y edge and its +x+y+z corner are shared with 1, 3 and 7 neighbours.
inline Vec3 BlockCorner(const std::vector<Voxel>& voxels)
{
    const float spacing = 2.0f * HalfSize;
    std::set<std::tuple<float, float, float>> cells;
    for (const Voxel& voxel : voxels)
        cells.insert({voxel.position.x, voxel.position.y, voxel.position.z});
    for (const Voxel& voxel : voxels)
    {
        const Vec3 p = voxel.position;
        bool complete = true;
        for (int corner = 1; corner < 8 && complete; ++corner)
            complete =
                cells.count({p.x + ((corner & 1) ? spacing : 0.0f), p.y + ((corner & 2) ? spacing : 0.0f),
                             p.z + ((corner & 4) ? spacing : 0.0f)}) > 0;
        if (complete)
            return p;
    }
    ADD_FAILURE() << "no complete 2 x 2 x 2 block in the scene";
    return {};
}

// Light angles around the orbit, then origins in and on the grid's boxes.
inline std::vector<NamedOrigin> LightOrigins(std::initializer_list<int> degrees)
{
    std::vector<NamedOrigin> origins;
    for (int angle : degrees)
        origins.push_back({"Angle" + std::to_string(angle), LightPosition(static_cast<float>(angle))});
    return origins;
}

inline std::vector<NamedOrigin> GridOrigins(const std::vector<Voxel>& voxels)
{
    const Vec3 c = BlockCorner(voxels);
    const float h = HalfSize;
    return {
        {"InsideVoxel", c + Vec3{3.0f, 5.0f, 7.0f}},
        // Ray i = that voxel has d = 0, so its inverse direction is NaN.
        {"AtVoxelCentre", c},
        {"OnSharedFace", c + Vec3{h, 5.0f, 7.0f}},
        {"OnSharedEdge", c + Vec3{h, h, 7.0f}},
        {"OnSharedCorner", c + Vec3{h, h, h}},
        // Rays to voxels with centre y = c.y have an infinite inverse y component.
        {"InCentrePlane", {1010.0f, c.y, 130.0f}},
        // Rays to voxels on this line have two infinite components.
        {"OnCentreLine", {c.x, c.y, 2500.0f}},
    };
}

// Voxels with centres on a lattice of half-size steps (boxes overlap, face planes of one
// box hold the centres of others) and origins on a finer lattice: zero distances, infinite
// inverse components and NaN slab products are common, and so are exact ties.
struct LatticeCase
{
    std::vector<Voxel> voxels;
    std::vector<Vec3> origins;
};

inline LatticeCase MakeLatticeCase(uint32_t seed, int voxelCount, int originCount)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-4, 4);
    std::uniform_int_distribution<int> fine(-10, 10);
    LatticeCase lattice;
    for (int k = 0; k < voxelCount; ++k)
    {
        const Vec3 p = {step(random) * HalfSize, step(random) * HalfSize, step(random) * HalfSize};
        lattice.voxels.push_back({p, {0.5f, 0.5f, 0.5f}});
    }
    for (int k = 0; k < originCount; ++k)
        lattice.origins.push_back({fine(random) * 10.0f, fine(random) * 10.0f, fine(random) * 10.0f});
    return lattice;
}

inline const char* SceneName(SceneSize size)
{
    return size == SceneSize::Small ? "Small" : size == SceneSize::Medium ? "Medium" : "Large";
}

} // namespace Tmpl::Testing
