#!/usr/bin/env python3
# Generates source/base/Utf8Tables.cpp: the Unicode 7.0 category flags and full lower-case
# mappings that the UTF-8 library looks up. Run by hand; the output is committed.
#
# Inputs:
#   - general categories of Unicode 7.0 from the npm package unicode-7.0.0:
#       npm install unicode-7.0.0 --prefix /tmp/ucd
#   - case mappings from Debian's unicode-data (a later Unicode version; anything not
#     assigned in 7.0 is dropped, as are mappings whose targets are not assigned in 7.0):
#       apt-get install -y unicode-data
#
# Usage (from the repository root):
#   python3 tools/GenerateUnicodeTables.py [--categories /tmp/ucd/node_modules/unicode-7.0.0]
#       [--ucd /usr/share/unicode] [--output source/base/Utf8Tables.cpp]
#
# Category records are {first, last of the search interval, flags << 24 | count}: the flags
# hold for first .. first + count - 1, the rest of the interval up to the next record is
# unassigned (flags 0). Mapping records are {code point, offset into the pool}; the pool holds
# NUL-terminated UTF-8 strings and starts with an empty one, so offset 0 means "no mapping".

import argparse
import gzip
import json
import os
import re
import sys

MaxCodePoint = 0x10FFFF

Letter, Cased, Mark, Number, Punctuation, Symbol, Separator, Other = 1, 2, 4, 8, 16, 32, 64, 128

# Leaf general categories of the npm package and the flag each gives.
CategoryFlags = {
    "Uppercase_Letter": Letter | Cased,
    "Lowercase_Letter": Letter | Cased,
    "Titlecase_Letter": Letter | Cased,
    "Modifier_Letter": Letter,
    "Other_Letter": Letter,
    "Nonspacing_Mark": Mark,
    "Spacing_Mark": Mark,
    "Enclosing_Mark": Mark,
    "Decimal_Number": Number,
    "Letter_Number": Number,
    "Other_Number": Number,
    "Connector_Punctuation": Punctuation,
    "Dash_Punctuation": Punctuation,
    "Open_Punctuation": Punctuation,
    "Close_Punctuation": Punctuation,
    "Initial_Punctuation": Punctuation,
    "Final_Punctuation": Punctuation,
    "Other_Punctuation": Punctuation,
    "Math_Symbol": Symbol,
    "Currency_Symbol": Symbol,
    "Modifier_Symbol": Symbol,
    "Other_Symbol": Symbol,
    "Space_Separator": Separator,
    "Line_Separator": Separator,
    "Paragraph_Separator": Separator,
    "Control": Other,
    "Format": Other,
    "Surrogate": Other,
    "Private_Use": Other,
}


def ReadCodePointList(path):
    """The package stores each list as gzipped JSON inside a JavaScript byte array."""
    with open(path, encoding="ascii") as file:
        text = file.read()
    match = re.search(r"Buffer\.from\(\[([0-9,\s]*)\]\)", text)
    if match:
        data = bytes(int(value) for value in match.group(1).split(",") if value.strip())
        return json.loads(gzip.decompress(data))
    match = re.search(r"module\.exports\s*=\s*(\[.*\])", text, re.S)
    if not match:
        sys.exit(f"Unknown list format in {path}")
    return json.loads(match.group(1))


def ReadCategoryFlags(packageDir):
    flags = bytearray(MaxCodePoint + 1)
    assigned = bytearray(MaxCodePoint + 1)
    for category, flag in CategoryFlags.items():
        for codePoint in ReadCodePointList(os.path.join(packageDir, "General_Category", category, "code-points.js")):
            flags[codePoint] = flag
            assigned[codePoint] = 1
    return flags, assigned


def ParseCodePoints(field):
    return [int(value, 16) for value in field.split()]


def ReadSimpleMappings(path, assigned):
    """UnicodeData.txt: code point -> (upper, lower, title) lists, each empty when absent."""
    mappings = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            codePoint = int(fields[0], 16)
            if not assigned[codePoint]:
                continue
            mappings[codePoint] = tuple(ParseCodePoints(fields[index]) for index in (12, 13, 14))
    return mappings


def ReadUnconditionalLowerCase(path, assigned):
    """SpecialCasing.txt: code point -> (full lower, full title, full upper) without conditions."""
    special = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            fields = [field.strip() for field in line.split("#", 1)[0].split(";")]
            if len(fields) < 5 or fields[4]:
                continue  # blank, comment or conditional
            codePoint = int(fields[0], 16)
            if assigned[codePoint]:
                special[codePoint] = tuple(ParseCodePoints(fields[index]) for index in (1, 2, 3))
    return special


def AllAssigned(codePoints, assigned):
    return all(assigned[codePoint] for codePoint in codePoints)


def BuildLowerCase(simple, special, assigned):
    """Full lower-case mapping of every code point that changes; code point -> UTF-8 bytes."""
    lower = {}
    for codePoint, (_, simpleLower, _) in simple.items():
        if simpleLower and simpleLower != [codePoint] and AllAssigned(simpleLower, assigned):
            lower[codePoint] = simpleLower
    for codePoint, (fullLower, _, _) in special.items():
        if fullLower != [codePoint] and AllAssigned(fullLower, assigned):
            lower[codePoint] = fullLower
    return {codePoint: "".join(map(chr, target)).encode("utf-8") for codePoint, target in lower.items()}


def MarkCased(flags, simple, special, assigned):
    """Characters with any case mapping count as cased, whatever their category."""
    for table in (simple, special):
        for codePoint, targets in table.items():
            if any(target and target != [codePoint] and AllAssigned(target, assigned) for target in targets):
                flags[codePoint] |= Cased


def BuildCategoryRecords(flags):
    """Runs of equal non-zero flags; each record's search interval reaches the next record."""
    runs = []
    codePoint = 0
    while codePoint <= MaxCodePoint:
        flag = flags[codePoint]
        end = codePoint
        while end + 1 <= MaxCodePoint and flags[end + 1] == flag:
            end += 1
        if flag:
            runs.append((codePoint, end, flag))
        codePoint = end + 1
    records = []
    for index, (first, end, flag) in enumerate(runs):
        last = runs[index + 1][0] - 1 if index + 1 < len(runs) else end
        records.append((first, last, (flag << 24) | (end - first + 1)))
    return records


def BuildPool(lower):
    pool = bytearray(b"\0")
    offsets = {}
    records = []
    for codePoint in sorted(lower):
        text = lower[codePoint]
        if text not in offsets:
            offsets[text] = len(pool)
            pool += text + b"\0"
        records.append((codePoint, offsets[text]))
    return records, bytes(pool)


def FormatRows(items, perLine):
    lines = []
    for start in range(0, len(items), perLine):
        lines.append("    " + " ".join(items[start : start + perLine]))
    return "\n".join(lines)


def WriteTables(path, categoryRecords, caseRecords, pool):
    categoryItems = [f"{{0x{a:06X}, 0x{b:06X}, 0x{c:08X}}}," for a, b, c in categoryRecords]
    caseItems = [f"{{0x{a:06X}, {b}}}," for a, b in caseRecords]
    # Octal escapes are always three digits, so no escape runs into the next byte.
    poolItems = ['"' + "".join(f"\\{byte:03o}" for byte in pool[start : start + 24]) + '"'
                 for start in range(0, len(pool), 24)]
    text = f"""// Unicode 7.0 data of the UTF-8 library: general category flags and full lower-case
// mappings. Generated by tools/GenerateUnicodeTables.py; do not edit by hand.
#include "base/Utf8Tables.h"

namespace Tmpl
{{

// clang-format off
const CategoryRecord CategoryRecords[] = {{
{FormatRows(categoryItems, 3)}
}};
const size_t CategoryRecordCount = {len(categoryRecords)};

const CaseRecord LowerCaseRecords[] = {{
{FormatRows(caseItems, 6)}
}};
const size_t LowerCaseRecordCount = {len(caseRecords)};

// The literal's own terminator is one byte past the pool.
const char LowerCasePool[] =
{FormatRows(poolItems, 1)};
const size_t LowerCasePoolSize = {len(pool)};
// clang-format on

}} // namespace Tmpl
"""
    with open(path, "w", encoding="ascii", newline="\n") as file:
        file.write(text)


def Main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--categories", default="/tmp/ucd/node_modules/unicode-7.0.0")
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--output", default="source/base/Utf8Tables.cpp")
    arguments = parser.parse_args()

    flags, assigned = ReadCategoryFlags(arguments.categories)
    simple = ReadSimpleMappings(os.path.join(arguments.ucd, "UnicodeData.txt"), assigned)
    special = ReadUnconditionalLowerCase(os.path.join(arguments.ucd, "SpecialCasing.txt"), assigned)
    MarkCased(flags, simple, special, assigned)
    categoryRecords = BuildCategoryRecords(flags)
    caseRecords, pool = BuildPool(BuildLowerCase(simple, special, assigned))
    WriteTables(arguments.output, categoryRecords, caseRecords, pool)
    print(f"{len(categoryRecords)} category records, {len(caseRecords)} lower-case records, "
          f"pool {len(pool)} bytes -> {arguments.output}")


if __name__ == "__main__":
    Main()
