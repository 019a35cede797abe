// The benchmark's variant table and the --logic words: names and groups select variants in
// table order, anything else is refused without touching the selection, and every group
// names variants that exist.
#include <gtest/gtest.h>

#include "BenchVariants.h"
#include "logic/Designs.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Tmpl
{
namespace
{

// Turns table indices back into names and keeps the order of the selection, so a comparison with
// it checks order as well as membership. The index isn't checked, so each one must lie inside the
// table.
std::vector<std::string> Names(const std::vector<size_t>& selected)
{
    std::vector<std::string> names;
    for (const size_t k : selected)
        names.push_back(BenchVariants()[k].name);
    return names;
}

struct SelectionCase
{
    const char* text;
    std::vector<std::string> variants; // empty: refused
};

TEST(BenchVariants, LogicWordsSelectInTableOrder)
{
    // Word order and repeats leave no trace in the result: "pruned,ood" gives ood before pruned,
    // and "dod,dod,both" gives just ood and dod. Matching is by exact case, and an empty item next
    // to a comma refuses the whole text.
    const SelectionCase cases[] = {
        {.text = "ood", .variants = {"ood"}},
        {.text = "dod", .variants = {"dod"}},
        {.text = "dod-scalar", .variants = {"dod-scalar"}},
        {.text = "both", .variants = {"ood", "dod"}},
        {.text = "all", .variants = {"ood", "dod-scalar", "dod", "pruned"}},
        {.text = "pruned,ood", .variants = {"ood", "pruned"}},
        {.text = "dod,dod,both", .variants = {"ood", "dod"}},
        {.text = "", .variants = {}},
        {.text = "ood,", .variants = {}},
        {.text = ",dod", .variants = {}},
        {.text = "OOD", .variants = {}},
        {.text = "fastest", .variants = {}},
        {.text = "ood pruned", .variants = {}},
    };
    for (const SelectionCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A marker that shows whether the selection was written. A refused text must leave the 99
        // in place, while an accepted one must replace it and not append to it.
        std::vector<size_t> selected = {99};
        const bool accepted = SelectBenchVariants(c.text, selected);
        EXPECT_EQ(accepted, !c.variants.empty());
        if (accepted)
            EXPECT_EQ(Names(selected), c.variants);
        else
            EXPECT_EQ(selected, std::vector<size_t>{99});
    }
}

TEST(BenchVariants, TableNamesAreUniqueAndGroupsNameRealVariants)
{
    // Collected in the first loop and used twice more: to catch a group that shares a variant's
    // name, and to check that the choices list is complete.
    std::set<std::string> names;
    for (const BenchVariant& variant : BenchVariants())
    {
        EXPECT_TRUE(names.insert(variant.name).second) << variant.name;
        EXPECT_NE(std::string(variant.description), "") << variant.name;
        EXPECT_GT(variant.bytesPerVoxel, 0u) << variant.name;
    }
    for (const BenchVariantGroup& group : BenchVariantGroups())
    {
        EXPECT_EQ(names.count(group.name), 0u) << group.name << " hides a variant";
        // A negative index from FindBenchVariant means there is no such variant.
        for (const char* member : group.members)
            EXPECT_GE(FindBenchVariant(member), 0) << group.name << ": " << member;
    }
    // The --help list: every word it shows is accepted, once, and every variant is among them.
    std::set<std::string> shown;
    std::stringstream words(BenchLogicChoices());
    for (std::string word; std::getline(words, word, '|');)
    {
        SCOPED_TRACE(word);
        std::vector<size_t> selected;
        EXPECT_TRUE(SelectBenchVariants(word, selected));
        EXPECT_TRUE(shown.insert(word).second) << "shown twice";
    }
    // The loop above shows that each listed word works; this is the other direction, that no
    // variant was left off the list.
    for (const std::string& name : names)
        EXPECT_EQ(shown.count(name), 1u) << name << " is not shown";
}

// The variants are the designs of the program's table, row for row.
TEST(BenchVariants, VariantsAreTheDesignTable)
{
    // Stops here on a mismatch, because the loop indexes both tables by the same k.
    ASSERT_EQ(BenchVariants().size(), Designs().size());
    for (size_t k = 0; k < Designs().size(); ++k)
    {
        const Design& design = Designs()[k];
        const BenchVariant& variant = BenchVariants()[k];
        SCOPED_TRACE(design.name);
        // Going through std::string compares the text, not the addresses of two character arrays.
        EXPECT_EQ(std::string(variant.name), design.name);
        EXPECT_EQ(std::string(variant.description), design.description);
        EXPECT_EQ(variant.bytesPerVoxel, design.bytesPerVoxel);
        EXPECT_EQ(variant.make, design.make);
        EXPECT_EQ(variant.tests, design.tests);
        EXPECT_EQ(variant.path, design.path);
    }
}

} // namespace
} // namespace Tmpl
