// The variant table and the --logic words that pick from it.
#include "BenchVariants.h"

#include "logic/Designs.h"

#include <algorithm>

namespace Tmpl
{

namespace
{

// Adapts the member call to the plain function pointer in BenchVariant, which takes the logic
// first; every row shares it.
uint64_t Update(Logic& logic, const Settings& settings, const Vec3& origin)
{
    return logic.Update(settings, origin);
}

} // namespace

const std::vector<BenchVariant>& BenchVariants()
{
    // One variant per design, in the designs' own order.
    static const std::vector<BenchVariant> variants = []
    {
        std::vector<BenchVariant> rows;
        // Rows are filled by position, so the values must keep BenchVariant's field order: the
        // first three are all C strings, and swapping them would still compile.
        for (const Design& design : Designs())
            rows.push_back({design.name, design.description, design.step, design.bytesPerVoxel, design.make,
                            Update, design.tests, design.path});
        return rows;
    }();
    return variants;
}

const std::vector<BenchVariantGroup>& BenchVariantGroups()
{
    // Each member must name a row of the table, since AddName uses its index unchecked.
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

// Only adds marks, so repeated or overlapping names do no harm; a variant's name wins over a
// group's.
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
    // Marks per row give table order without duplicates: with ood in row 0 and dod in row 2,
    // "dod,both" marks 2, then 0 and 2, and selects {0, 2}.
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
        // After a trailing comma begin equals text.size(), where substr still returns an empty
        // name: "ood," goes on from 4 and is refused.
        begin = comma + 1;
    }
    // Reached only once every name is accepted, so a refused list leaves the caller's selection as
    // it was.
    selected.clear();
    for (size_t k = 0; k < chosen.size(); ++k)
        if (chosen[k])
            selected.push_back(k);
    return true;
}

} // namespace Tmpl
