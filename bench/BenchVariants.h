// The benchmark's one table of variants, a row for each design of logic/Designs.h: its name,
// how to make it, how one timed Update runs, the bytes its inner loop reads per box, and a line
// on what it is. Selection, the results table, the JSON, --help and --list all come from here.
#pragma once

#include "logic/Logic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tmpl
{

struct BenchVariant
{
    const char* name;
    const char* description;
    const char* step; // its step of the ladder, in plain words
    // What the inner loop streams per box it tests.
    uint64_t bytesPerVoxel;
    std::unique_ptr<Logic> (*make)();
    uint64_t (*update)(Logic& logic, const Settings& settings, const Vec3& origin);
    // Slab tests the last Update ran.
    uint64_t (*tests)(const Logic& logic, uint64_t voxelCount);
    // The paths the last Update took ("walk+scan"), for a design that has several; else null.
    std::string (*path)(const Logic& logic);
};

// In the order the results are listed.
const std::vector<BenchVariant>& BenchVariants();

// Names that select more than one variant, and what they select.
struct BenchVariantGroup
{
    const char* name;
    const char* description;
    std::vector<const char*> members; // empty: every variant
};
const std::vector<BenchVariantGroup>& BenchVariantGroups();

// "ood|dod-scalar|dod|pruned|both|all": every accepted --logic word.
std::string BenchLogicChoices();

// Variant indices, in table order, for a comma-separated list of variant and group names;
// false (selected untouched) for an unknown or empty name.
bool SelectBenchVariants(const std::string& text, std::vector<size_t>& selected);

// The index of a variant name, or -1.
int FindBenchVariant(const std::string& name);

} // namespace Tmpl
