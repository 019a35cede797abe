// The one table of the workload's designs, in the order of the ladder they teach: objects,
// columns, SIMD over the columns, the pruned grid. The program's options, keys, key lists,
// titles, report names and graph, and the benchmark's variants all read it, so a new design
// is its own files and one row here.
#pragma once

#include "logic/Logic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tmpl
{

struct Design
{
    LogicType type;
    // The short name: reports, the detail file, the graph's legend, --logic; "-" + name is
    // the program's option.
    const char* name;
    // A second option word ("-oop"), or null.
    const char* alias;
    // The status block's first line; lower-cased, the start record's words.
    const char* title;
    // Its step on the ladder, in plain words.
    const char* step;
    // The option's lines in -help, after "Use ": continuation lines start with a line feed.
    const char* optionHelp;
    // The letter of its key ('V'), or 0 for none. Released, the key selects the design; while
    // the design runs it leads to back, or to the design before when backToPrevious.
    char key;
    LogicType back;
    bool backToPrevious;
    // The key's line in -help.
    const char* keyHelp;
    // Whether its pass runs on the SIMD target the panel names.
    bool usesSimd;
    // Its line in the program's graph, red, green, blue.
    uint8_t color[3];

    // The benchmark's line on it, and what its inner loop streams per box it tests.
    const char* description;
    uint64_t bytesPerVoxel;
    std::unique_ptr<Logic> (*make)();
    // Slab tests the last Update ran.
    uint64_t (*tests)(const Logic& logic, uint64_t voxelCount);
    // The paths the last Update took ("walk+scan"), for a design that has several; else null.
    std::string (*path)(const Logic& logic);
};

// Every design, in ladder order.
const std::vector<Design>& Designs();

// The row of a type; the first row for a type no row has.
const Design& DesignOf(LogicType type);

// The row of a short name, or null.
const Design* FindDesign(const std::string& name);

// The position of a design on the ladder, from 1.
size_t LadderStep(LogicType type);

// The short name of a design in file names, reports and benchmark options.
inline const char* LogicShortName(LogicType type)
{
    return DesignOf(type).name;
}

} // namespace Tmpl
