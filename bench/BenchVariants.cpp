// The variant table and the --logic words that pick from it.
#include "BenchVariants.h"

#include "logic/LogicDOD.h"
#include "logic/LogicOOP.h"
#include "logic/pruned/LogicPruned.h"

#include <algorithm>

namespace Tmpl
{

namespace
{

template <class L> std::unique_ptr<Logic> Make()
{
    return std::make_unique<L>();
}

uint64_t Update(Logic& logic, const Settings& settings, const Vec3& origin)
{
    return logic.Update(settings, origin);
}

uint64_t UpdateScalar(Logic& logic, const Settings& settings, const Vec3& origin)
{
    return static_cast<LogicDOD&>(logic).UpdateScalar(settings, origin);
}

uint64_t EveryPair(const Logic&, uint64_t voxelCount)
{
    return voxelCount * voxelCount;
}

uint64_t PrunedTests(const Logic& logic, uint64_t)
{
    return static_cast<const LogicPruned&>(logic).TestCount();
}

std::string PrunedPath(const Logic& logic)
{
    return LogicPruned::PathNames(static_cast<const LogicPruned&>(logic).Paths());
}

} // namespace

const std::vector<BenchVariant>& BenchVariants()
{
    // ood walks the voxel objects, dod and dod-scalar one float of each position array,
    // pruned a box record (centre and index).
    static const std::vector<BenchVariant> variants = {
        {"ood", "object-oriented: voxel objects, one ray object per voxel testing one box per call",
         sizeof(VoxelObject), Make<LogicOOP>, Update, EveryPair, nullptr},
        {"dod-scalar", "data-oriented arrays, the reference loop: one ray and one box at a time",
         3 * sizeof(float), Make<LogicDOD>, UpdateScalar, EveryPair, nullptr},
        {"dod", "data-oriented arrays, several boxes per SIMD instruction (set chosen at run time)",
         3 * sizeof(float), Make<LogicDOD>, Update, EveryPair, nullptr},
        {"pruned", "a grid built once; each ray walks back to the light past empty cells", sizeof(BoxRecord),
         Make<LogicPruned>, Update, PrunedTests, PrunedPath},
    };
    return variants;
}

const std::vector<BenchVariantGroup>& BenchVariantGroups()
{
    static const std::vector<BenchVariantGroup> groups = {
        {"both", "ood and dod", {"ood", "dod"}},
        {"all", "every variant", {}},
    };
    return groups;
}

std::string BenchLogicChoices()
{
    std::string choices;
    for (const BenchVariant& variant : BenchVariants())
        choices += std::string(choices.empty() ? "" : "|") + variant.name;
    for (const BenchVariantGroup& group : BenchVariantGroups())
        choices += std::string("|") + group.name;
    return choices;
}

int FindBenchVariant(const std::string& name)
{
    const std::vector<BenchVariant>& variants = BenchVariants();
    for (size_t k = 0; k < variants.size(); ++k)
        if (name == variants[k].name)
            return static_cast<int>(k);
    return -1;
}

namespace
{

bool AddName(const std::string& name, std::vector<bool>& chosen)
{
    const int variant = FindBenchVariant(name);
    if (variant >= 0)
    {
        chosen[static_cast<size_t>(variant)] = true;
        return true;
    }
    for (const BenchVariantGroup& group : BenchVariantGroups())
    {
        if (name != group.name)
            continue;
        if (group.members.empty())
            std::fill(chosen.begin(), chosen.end(), true);
        for (const char* member : group.members)
            chosen[static_cast<size_t>(FindBenchVariant(member))] = true;
        return true;
    }
    return false;
}

} // namespace

bool SelectBenchVariants(const std::string& text, std::vector<size_t>& selected)
{
    std::vector<bool> chosen(BenchVariants().size(), false);
    size_t begin = 0;
    while (true)
    {
        const size_t comma = text.find(',', begin);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (!AddName(text.substr(begin, end - begin), chosen))
            return false;
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    selected.clear();
    for (size_t k = 0; k < chosen.size(); ++k)
        if (chosen[k])
            selected.push_back(k);
    return true;
}

} // namespace Tmpl
