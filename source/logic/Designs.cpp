// The table of designs: one row each, in ladder order, and the look-ups by type and name.
#include "logic/Designs.h"

#include "logic/dod/LogicDOD.h"
#include "logic/dod/LogicDODScalar.h"
#include "logic/ood/LogicOOP.h"
#include "logic/pruned/LogicPruned.h"

namespace Tmpl
{

namespace
{

// Describes each logic design as one row of data, so that callers can create, label and measure a
// design without a branch per type. A row carries function pointers: make builds the logic, tests
// gives its number of box tests and path, where set, describes the route it took. Designs holds
// the rows, and the look-ups below search them from front to back. The row order therefore also
// decides the step numbers and the fallback row.
template <class L> std::unique_ptr<Logic> Make()
{
    return std::make_unique<L>();
}

// The logic itself is not asked, since each voxel's ray is counted against each box: 1,000 voxels
// give 1,000,000 tests.
uint64_t EveryPair(const Logic&, uint64_t voxelCount)
{
    return voxelCount * voxelCount;
}

// The count comes from the logic object, not from the voxel count. The cast is unchecked, so this
// may only be called with a LogicPruned, as the row that pairs it with Make<LogicPruned> ensures.
uint64_t PrunedTests(const Logic& logic, uint64_t)
{
    return static_cast<const LogicPruned&>(logic).TestCount();
}

// Has the same precondition as PrunedTests: the logic must be a LogicPruned.
std::string PrunedPath(const Logic& logic)
{
    return LogicPruned::PathNames(static_cast<const LogicPruned&>(logic).Paths());
}

// Stands first in the table, which makes it the row DesignOf falls back to. It has neither a key
// nor key help, and it names itself as the design to go back to.
Design ObjectOrientedRow()
{
    return {.type = LogicType::ObjectOriented,
            .name = "ood",
            .alias = "-oop",
            .title = "Object-oriented logic",
            .step = "objects: one member call per pair",
            .optionHelp = "object-oriented design logic (default).",
            .key = 0,
            .back = LogicType::ObjectOriented,
            .backToPrevious = false,
            .keyHelp = nullptr,
            .usesSimd = false,
            .color = {255, 150, 0},
            .description =
                "object-oriented: voxel objects, one ray object per voxel testing one box per call",
            .bytesPerVoxel = sizeof(VoxelObject),
            .make = Make<LogicOOP>,
            .tests = EveryPair,
            .path = nullptr};
}

// Goes back to the SIMD loop, not to the object-oriented design. Three floats of 4 bytes make 12
// bytes per voxel, the same as in the SIMD row, as both read the same columns.
Design ScalarColumnsRow()
{
    return {.type = LogicType::DataOrientedScalar,
            .name = "dod-scalar",
            .alias = nullptr,
            .title = "Data-oriented logic, scalar loop",
            .step = "columns: the same test, one box at a time",
            .optionHelp = "data-oriented design logic with its scalar loop: the same columns,\n"
                          "        one box at a time (the same culled voxels as -dod).",
            .key = 'V',
            .back = LogicType::DataOriented,
            .backToPrevious = false,
            .keyHelp = "The data-oriented logic's scalar loop; again: its SIMD loop.",
            .usesSimd = false,
            .color = {200, 120, 255},
            .description = "data-oriented arrays, the reference loop: one ray and one box at a time",
            .bytesPerVoxel = 3 * sizeof(float),
            .make = Make<LogicDODScalar>,
            .tests = EveryPair,
            .path = nullptr};
}

Design SimdColumnsRow()
{
    return {.type = LogicType::DataOriented,
            .name = "dod",
            .alias = nullptr,
            .title = "Data-oriented logic",
            .step = "SIMD over the columns",
            .optionHelp = "data-oriented design logic.",
            .key = 'R',
            .back = LogicType::ObjectOriented,
            .backToPrevious = false,
            .keyHelp = "Switch between the object-oriented and data-oriented logic.",
            .usesSimd = true,
            .color = {0, 210, 255},
            .description =
                "data-oriented arrays, several boxes per SIMD instruction (set chosen at run time)",
            .bytesPerVoxel = 3 * sizeof(float),
            .make = Make<LogicDOD>,
            .tests = EveryPair,
            .path = nullptr};
}

// The only row with a path function and with backToPrevious set; callers must expect a null path
// from the others. Its test count has to come from the logic because the number of boxes tested
// depends on the cells each ray walks through.
Design PrunedRow()
{
    return {.type = LogicType::Pruned,
            .name = "pruned",
            .alias = nullptr,
            .title = "Pruned logic",
            .step = "the pruned grid",
            .optionHelp = "the pruned logic: the boxes laid out in a grid that each ray walks,\n"
                          "        testing only the few boxes it passes (the same culled voxels as -dod).",
            .key = 'P',
            .back = LogicType::ObjectOriented,
            .backToPrevious = true,
            .keyHelp = "The pruned logic; again: the logic before it.",
            .usesSimd = true,
            .color = {90, 230, 60},
            .description = "a grid built once; each ray walks back to the light past empty cells",
            .bytesPerVoxel = sizeof(BoxRecord),
            .make = Make<LogicPruned>,
            .tests = PrunedTests,
            .path = PrunedPath};
}

} // namespace

// The table is built on the first call and never changes afterwards, so references and pointers to
// its rows stay valid until static objects are destroyed at exit.
const std::vector<Design>& Designs()
{
    // ood walks the voxel objects, dod-scalar and dod one float of each position array,
    // pruned a box record (centre and index).
    static const std::vector<Design> designs = {ObjectOrientedRow(), ScalarColumnsRow(), SimdColumnsRow(),
                                                PrunedRow()};
    return designs;
}

const Design& DesignOf(LogicType type)
{
    for (const Design& design : Designs())
        if (design.type == type)
            return design;
    // A type without a row gets the first one, so the returned reference always refers to a real
    // row.
    return Designs().front();
}

// Matches the whole name, case included, and does not look at the alias: "ood" is found, "-oop" is
// not. The caller must handle the null returned for an unknown name.
const Design* FindDesign(const std::string& name)
{
    for (const Design& design : Designs())
        if (name == design.name)
            return &design;
    return nullptr;
}

size_t LadderStep(LogicType type)
{
    const std::vector<Design>& designs = Designs();
    for (size_t k = 0; k < designs.size(); ++k)
        if (designs[k].type == type)
            return k + 1;
    // An unknown type gets step 1, in line with the first row that DesignOf returns for it.
    return 1;
}

} // namespace Tmpl
