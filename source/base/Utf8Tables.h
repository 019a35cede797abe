// Record layouts of the UTF-8 library's compiled-in Unicode data (Utf8Tables.cpp, generated
// by tools/GenerateUnicodeTables.py). Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tmpl
{

// One run of equal category flags: the flags hold for first .. first + count - 1, the rest
// of the search interval (up to last) is unassigned.
struct CategoryRecord
{
    uint32_t first;
    uint32_t last;
    uint32_t flagsAndCount; // flags << 24 | count
};

// A code point and the offset of its mapping in the pool; offset 0 means none.
struct CaseRecord
{
    uint32_t codePoint;
    uint32_t offset;
};

extern const CategoryRecord CategoryRecords[];
extern const size_t CategoryRecordCount;

extern const CaseRecord LowerCaseRecords[];
extern const size_t LowerCaseRecordCount;
// NUL-terminated UTF-8 strings, the first one empty.
extern const char LowerCasePool[];
extern const size_t LowerCasePoolSize;

} // namespace Tmpl
