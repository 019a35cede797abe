// Tests of the UTF-8 library: decoding and encoding single code points, every conversion's
// common checks, partial output, lower-casing and the Unicode 7.0 table look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Utf8.h"
#include "base/Utf8Tables.h"

namespace Tmpl
{
namespace
{

// Pins down the UTF-8 library with fixed inputs, from single code points up to whole conversions
// and the Unicode tables beneath them. Most conversion tests call twice, first with a null target
// to measure and then with a buffer of that size, and expect the same count and error code. Rules
// shared by the conversions, such as missing, empty or overlapping buffers, run from one table of
// function pointers. The last tests check the layout of the table records first and then compare
// the look-ups with those records for each code point.
struct DecodeCase
{
    const char* name;
    std::string bytes;
    char32_t codePoint;
    size_t consumed;
};

TEST(Utf8DecodeCodePoint, DecodesValidAndReplacesInvalidSequences)
{
    // An invalid sequence consumes its lead and the continuation bytes that follow, up to the
    // length the lead announces, and gives one U+FFFD. So ED A0 80 takes three bytes, while E2 82
    // 41 takes two and leaves the 41 to be decoded next. F8 and FC announce five and six bytes;
    // FE, FF and a lone continuation take one.
    const DecodeCase cases[] = {
        {"ascii", "a", 0x61, 1},
        {"two bytes", "\xC3\xA9", 0xE9, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"overlong NUL", std::string("\xC0\x80", 2), 0xFFFD, 2},
        {"overlong three bytes", "\xE0\x80\xAF", 0xFFFD, 3},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0xFFFD, 4},
        {"encoded high surrogate", "\xED\xA0\x80", 0xFFFD, 3},
        {"encoded low surrogate", "\xED\xBF\xBF", 0xFFFD, 3},
        {"above 10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 4},
        {"F5 lead", "\xF5\x80\x80\x80", 0xFFFD, 4},
        {"no continuation leaves the byte", "\xE2\x82\x41", 0xFFFD, 2},
        {"lead followed by lead", "\xC3\xC3\xA9", 0xFFFD, 1},
        {"lone continuation", "\x80", 0xFFFD, 1},
        {"last continuation", "\xBF\x41", 0xFFFD, 1},
        {"F8 lead with its continuations", "\xF8\x88\x80\x80\x80\x41", 0xFFFD, 5},
        {"FC lead with its continuations", "\xFC\x84\x80\x80\x80\x80\x41", 0xFFFD, 6},
        {"F8 lead stops at a non-continuation", "\xF8\x88\x41", 0xFFFD, 2},
        {"F8 lead at the end", "\xF8\x88", 0xFFFD, 2},
        {"FE", "\xFE\x80", 0xFFFD, 1},
        {"FF", "\xFF", 0xFFFD, 1},
        {"ends inside three bytes", "\xE2\x82", 0xFFFD, 2},
        {"ends inside four bytes", "\xF0\x9F\x98", 0xFFFD, 3},
        {"ends after the lead", "\xC3", 0xFFFD, 1},
    };
    for (const DecodeCase& test : cases)
    {
        char32_t codePoint = 0;
        EXPECT_EQ(DecodeCodePoint(test.bytes.data(), test.bytes.size(), &codePoint), test.consumed)
            << test.name;
        EXPECT_EQ(codePoint, test.codePoint) << test.name;
    }
}

TEST(Utf8DecodeCodePoint, NeverReadsPastTheBytesLeft)
{
    const char bytes[] = "\xE2\x82\xAC";
    char32_t codePoint = 0;
    // The third byte is in memory but outside the stated size. A decoder that looked at it would
    // return 3 and U+20AC.
    EXPECT_EQ(DecodeCodePoint(bytes, 2, &codePoint), 2u);
    EXPECT_EQ(codePoint, 0xFFFDu);
    // No bytes or no pointer gives 0, whereas invalid bytes count at least 1 in the table above.
    EXPECT_EQ(DecodeCodePoint(bytes, 0, &codePoint), 0u);
    EXPECT_EQ(DecodeCodePoint(nullptr, 3, &codePoint), 0u);
}

struct EncodeCase
{
    char32_t codePoint;
    std::string bytes;
};

TEST(Utf8EncodeCodePoint, WritesEachLengthAndRefusesWhatDoesNotFit)
{
    // The rows sit on both sides of each change of length, such as 0x7FF with two bytes and 0x800
    // with three. A value above 0x10FFFF is written as U+FFFD, but the surrogate D800 is encoded
    // as it stands, so replacing lone surrogates is up to the UTF-16 conversion.
    const EncodeCase cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xD800, "\xED\xA0\x80"},
    };
    for (const EncodeCase& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << uint32_t(test.codePoint));
        // Without a cursor the call only reports the length and ignores the available size of 0.
        EXPECT_EQ(EncodeCodePoint(test.codePoint, nullptr, 0), test.bytes.size());

        char buffer[8] = {};
        char* cursor = buffer;
        // One byte too few must change nothing: the result is 0, the cursor stays and the buffer
        // is still zero.
        EXPECT_EQ(EncodeCodePoint(test.codePoint, &cursor, test.bytes.size() - 1), 0u);
        EXPECT_EQ(cursor, buffer);
        EXPECT_EQ(buffer[0], 0);

        // Reuses the same cursor, which works only because the refused call left it at the start.
        EXPECT_EQ(EncodeCodePoint(test.codePoint, &cursor, test.bytes.size()), test.bytes.size());
        EXPECT_EQ(std::string(buffer, cursor), test.bytes);
    }
}

struct Utf16ToUtf8Case
{
    const char* name;
    std::u16string units;
    // In bytes and apart from units, so that a row can end inside a unit: AB with a size of 3 is
    // an A and half of the B.
    size_t inputSize;
    std::string bytes;
    int32_t error;
};

TEST(Utf8EncodeFromUtf16, CombinesPairsAndReplacesLoneSurrogates)
{
    // Each unpaired surrogate costs one U+FFFD and does not swallow its neighbour, so D83D 0041
    // keeps the A. Unlike decoding, this direction reports TextInvalidData although the output is
    // complete.
    const Utf16ToUtf8Case cases[] = {
        {"BMP text", u"A\u00E9\u20AC", 6, "A\xC3\xA9\xE2\x82\xAC", TextOk},
        {"surrogate pair", u"\xD83D\xDE00", 4, "\xF0\x9F\x98\x80", TextOk},
        {"high surrogate at the end", u"\xD83D", 2, "\xEF\xBF\xBD", TextInvalidData},
        {"high surrogate before a letter", u"\xD83D\x0041", 4, "\xEF\xBF\xBD\x41", TextInvalidData},
        {"lone low surrogate", u"\xDE00\x0041", 4, "\xEF\xBF\xBD\x41", TextInvalidData},
        {"low then high", u"\xDE00\xD83D", 4, "\xEF\xBF\xBD\xEF\xBF\xBD", TextInvalidData},
        {"odd final byte", u"AB", 3, "A\xEF\xBF\xBD", TextInvalidData},
    };
    for (const Utf16ToUtf8Case& test : cases)
    {
        int32_t errors = 1;
        const size_t measured = EncodeUtf8FromUtf16(test.units.data(), test.inputSize, nullptr, 0, &errors);
        EXPECT_EQ(measured, test.bytes.size()) << test.name;
        EXPECT_EQ(errors, test.error) << test.name;

        std::string output(measured, '\0');
        // Set back so that the code left by the measuring call cannot pass for this one's.
        errors = 1;
        // Measuring used EncodeUtf8FromUtf16 and writing uses EncodeUtf8FromWide, so the one table
        // covers both and they have to agree on the size.
        EXPECT_EQ(
            EncodeUtf8FromWide(test.units.data(), test.inputSize, output.data(), output.size(), &errors),
            measured)
            << test.name;
        EXPECT_EQ(output, test.bytes) << test.name;
        EXPECT_EQ(errors, test.error) << test.name;
    }
}

struct Utf8ToUtf16Case
{
    const char* name;
    std::string bytes;
    std::u16string units;
};

TEST(Utf8DecodeToUtf16, SplitsAstralCodePointsAndReplacesWithoutError)
{
    // For 10FFFF the value less 0x10000 is 0xFFFFF; its upper and lower ten bits are both 3FF,
    // which gives DBFF DFFF. The overlong C0 80 becomes one U+FFFD, not one for each byte.
    const Utf8ToUtf16Case cases[] = {
        {"ascii", "ab", u"ab"},
        {"astral", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"largest", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"overlong", std::string("a\xC0\x80", 3), u"a\xFFFD"},
        {"surrogate", "\xED\xA0\x80", u"\xFFFD"},
        {"truncated", "\xE2\x82\x41", u"\xFFFD\x0041"},
    };
    for (const Utf8ToUtf16Case& test : cases)
    {
        int32_t errors = 1;
        const size_t measured = DecodeUtf8ToUtf16(test.bytes.data(), test.bytes.size(), nullptr, 0, &errors);
        // The result counts bytes, the string counts units of two bytes.
        EXPECT_EQ(measured, 2 * test.units.size()) << test.name;
        // Replaced sequences are not an error in this direction, so a caller cannot tell from the
        // code that the input was damaged.
        EXPECT_EQ(errors, TextOk) << test.name;

        std::u16string output(test.units.size(), u'\0');
        errors = 1;
        EXPECT_EQ(DecodeUtf8ToWide(test.bytes.data(), test.bytes.size(), output.data(), measured, &errors),
                  measured)
            << test.name;
        EXPECT_EQ(output, test.units) << test.name;
        EXPECT_EQ(errors, TextOk) << test.name;
    }
}

TEST(Utf8DecodeToUtf32, DecodesEachLength)
{
    // Code points of one, two, three and four bytes in a row: ten bytes in, four units of four
    // bytes out.
    const std::string bytes = "\x61\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    int32_t errors = 1;
    EXPECT_EQ(DecodeUtf8ToUtf32(bytes.data(), bytes.size(), nullptr, 0, &errors), 16u);
    char32_t output[4] = {};
    EXPECT_EQ(DecodeUtf8ToUtf32(bytes.data(), bytes.size(), output, sizeof(output), &errors), 16u);
    EXPECT_EQ(errors, TextOk);
    EXPECT_EQ(std::u32string(output, 4), U"\u0061\u00E9\u20AC\U0001F600");
}

TEST(Utf8Measure, AstralCodePointNeedsFourBytesInBoth)
{
    const char bytes[] = "\xF0\x9F\x98\x80";
    // A surrogate pair is two units of two bytes, as large as the single UTF-32 unit below.
    EXPECT_EQ(DecodeUtf8ToUtf16(bytes, 4, nullptr, 0, nullptr), 4u);
    EXPECT_EQ(DecodeUtf8ToUtf32(bytes, 4, nullptr, 0, nullptr), 4u);
}

// Every conversion behind one signature so the common checks can be tabled.
struct Conversion
{
    const char* name;
    size_t inputUnit;       // 1 for UTF-8 input, 2 for UTF-16
    size_t replacementSize; // U+FFFD in the output encoding
    size_t outputUnit;
    size_t (*run)(const void* input, size_t inputSize, void* target, size_t targetSize, int32_t* errors);
};

const Conversion Conversions[] = {
    {"EncodeUtf8FromUtf16", 2, 3, 1,
     [](const void* in, size_t inSize, void* out, size_t outSize, int32_t* errors)
     {
         return EncodeUtf8FromUtf16(static_cast<const char16_t*>(in), inSize, static_cast<char*>(out),
                                    outSize, errors);
     }},
    {"DecodeUtf8ToUtf16", 1, 2, 2,
     [](const void* in, size_t inSize, void* out, size_t outSize, int32_t* errors)
     {
         return DecodeUtf8ToUtf16(static_cast<const char*>(in), inSize, static_cast<char16_t*>(out), outSize,
                                  errors);
     }},
    {"DecodeUtf8ToUtf32", 1, 4, 4,
     [](const void* in, size_t inSize, void* out, size_t outSize, int32_t* errors)
     {
         return DecodeUtf8ToUtf32(static_cast<const char*>(in), inSize, static_cast<char32_t*>(out), outSize,
                                  errors);
     }},
    {"LowerCaseUtf8", 1, 3, 1,
     [](const void* in, size_t inSize, void* out, size_t outSize, int32_t* errors) {
         return LowerCaseUtf8(static_cast<const char*>(in), inSize, static_cast<char*>(out), outSize, errors);
     }},
};

// Read as UTF-8 and as UTF-16, so it is aligned for the wider type. The tests pass sizes in bytes
// and use at most 8 of its 16.
alignas(4) const char16_t SampleInput[8] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h'};

TEST(Utf8CommonChecks, MissingInputIsInvalidData)
{
    for (const Conversion& conversion : Conversions)
    {
        alignas(4) char output[16];
        int32_t errors = 1;
        // A null input with a size is refused outright and yields no U+FFFD, unlike the empty
        // input in the next test.
        EXPECT_EQ(conversion.run(nullptr, 4, output, sizeof(output), &errors), 0u) << conversion.name;
        EXPECT_EQ(errors, TextInvalidData) << conversion.name;
    }
}

TEST(Utf8CommonChecks, EmptyInputGivesOneReplacementWhenItFits)
{
    for (const Conversion& conversion : Conversions)
    {
        const size_t emptySize = conversion.inputUnit - 1; // a lone byte is no UTF-16 unit
        int32_t errors = 1;
        // The measured size must already include the replacement character, so a caller that
        // allocates by it has room for one.
        EXPECT_EQ(conversion.run(SampleInput, emptySize, nullptr, 0, &errors), conversion.replacementSize)
            << conversion.name;
        EXPECT_EQ(errors, TextInvalidData) << conversion.name;

        alignas(4) unsigned char output[8] = {};
        EXPECT_EQ(conversion.run(SampleInput, emptySize, output, sizeof(output), &errors),
                  conversion.replacementSize)
            << conversion.name;
        EXPECT_EQ(errors, TextInvalidData) << conversion.name;
        // U+FFFD in the output's encoding
        alignas(4) unsigned char replacement[4] = {0xEF, 0xBF, 0xBD, 0};
        const char16_t unit16 = 0xFFFD;
        const char32_t unit32 = 0xFFFD;
        // Copying from an integer gives the byte order of the machine, which is also the order in
        // which the conversions store their units.
        if (conversion.outputUnit == 2)
        {
            std::memcpy(replacement, &unit16, 2);
        }
        if (conversion.outputUnit == 4)
        {
            std::memcpy(replacement, &unit32, 4);
        }
        EXPECT_EQ(std::memcmp(output, replacement, conversion.replacementSize), 0) << conversion.name;

        unsigned char small[8] = {};
        // With one byte too few no part of the U+FFFD may be written, and the lack of space is
        // reported in place of the invalid data.
        EXPECT_EQ(conversion.run(SampleInput, emptySize, small, conversion.replacementSize - 1, &errors), 0u)
            << conversion.name;
        EXPECT_EQ(errors, TextNotEnoughSpace) << conversion.name;
        EXPECT_EQ(small[0], 0) << conversion.name;
    }
}

TEST(Utf8CommonChecks, OutputSmallerThanOneUnitIsNotEnoughSpace)
{
    for (const Conversion& conversion : Conversions)
    {
        alignas(4) char output[8];
        int32_t errors = 1;
        // The size is 0 for UTF-8 output, 1 for UTF-16 and 3 for UTF-32. The target is not null,
        // so a size of 0 here means no room and does not ask for a measurement.
        EXPECT_EQ(conversion.run(SampleInput, 8, output, conversion.outputUnit - 1, &errors), 0u)
            << conversion.name;
        EXPECT_EQ(errors, TextNotEnoughSpace) << conversion.name;
    }
}

TEST(Utf8CommonChecks, OverlappingRangesAreRefused)
{
    for (const Conversion& conversion : Conversions)
    {
        alignas(4) char buffer[64] = "abcdefgh";
        struct Placement
        {
            size_t inputOffset, inputSize, outputOffset, outputSize;
            bool overlaps;
        };
        // Ranges exclude their end: input 8 to 16 and output 4 to 12 share the bytes 8 to 11,
        // while an output starting at 16 only touches the input. The offsets are multiples of 4 to
        // keep every unit type aligned.
        const Placement placements[] = {
            {0, 8, 0, 32, true},   // same start
            {8, 8, 4, 8, true},    // output runs into the input
            {8, 8, 12, 16, true},  // output starts inside the input
            {8, 8, 16, 16, false}, // adjacent after
            {16, 8, 0, 16, false}, // adjacent before
        };
        for (const Placement& place : placements)
        {
            // Written afresh each time, because an earlier placement or conversion may have put
            // its output here.
            std::memcpy(buffer + place.inputOffset, "abcdefgh", place.inputSize);
            int32_t errors = 1;
            const size_t result = conversion.run(buffer + place.inputOffset, place.inputSize,
                                                 buffer + place.outputOffset, place.outputSize, &errors);
            if (place.overlaps)
            {
                EXPECT_EQ(result, 0u) << conversion.name << " at " << place.outputOffset;
                EXPECT_EQ(errors, TextOverlap) << conversion.name << " at " << place.outputOffset;
            }
            else
            {
                // Only the overlap code is ruled out, since another may be right: eight letters
                // need 32 bytes as UTF-32 and the output has 16.
                EXPECT_NE(errors, TextOverlap) << conversion.name << " at " << place.outputOffset;
            }
        }
    }
}

TEST(Utf8NotEnoughSpace, KeepsWhatFittedAndCountsIt)
{
    int32_t errors = 1;
    char32_t wide[2] = {};
    // Two bytes cannot hold a single UTF-32 unit, so nothing is written.
    EXPECT_EQ(DecodeUtf8ToUtf32("ab", 2, wide, 2, &errors), 0u);
    EXPECT_EQ(errors, TextNotEnoughSpace);
    // The a fits exactly and is kept; the b is dropped and its place stays zero.
    EXPECT_EQ(DecodeUtf8ToUtf32("ab", 2, wide, 4, &errors), 4u);
    EXPECT_EQ(errors, TextNotEnoughSpace);
    EXPECT_EQ(wide[0], U'a');
    EXPECT_EQ(wide[1], U'\0');

    char16_t units[3] = {};
    // The a takes 2 bytes and the pair needs 4, so 2 of the 4 bytes stay unused and no half pair
    // is written.
    EXPECT_EQ(DecodeUtf8ToUtf16("a\xF0\x9F\x98\x80", 5, units, 4, &errors), 2u); // the pair does not fit
    EXPECT_EQ(errors, TextNotEnoughSpace);
    EXPECT_EQ(units[1], u'\0');

    char bytes[4] = {};
    // One byte for the a and four for the pair make 5, one more than the buffer has.
    EXPECT_EQ(EncodeUtf8FromUtf16(u"a\xD83D\xDE00", 6, bytes, 4, &errors), 1u);
    EXPECT_EQ(errors, TextNotEnoughSpace);
    // When invalid data and lack of space meet, the lack of space is reported.
    EXPECT_EQ(EncodeUtf8FromUtf16(u"a\xD83D", 4, bytes, 3, &errors), 1u); // no room for the U+FFFD
    EXPECT_EQ(errors, TextNotEnoughSpace);

    char lower[2] = {};
    // The first byte of the mapping, a plain i, would still fit, but a mapping is written whole or
    // not at all.
    EXPECT_EQ(LowerCaseUtf8("A\xC4\xB0", 3, lower, 2, &errors), 1u); // U+0130 needs three bytes
    EXPECT_EQ(errors, TextNotEnoughSpace);
    EXPECT_EQ(lower[0], 'a');
    EXPECT_EQ(lower[1], '\0');
}

struct LowerCase
{
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Utf8LowerCase, MapsCasedCharactersAndCopiesTheRest)
{
    // Lower case can be longer or shorter than the input: C4 B0 grows to three bytes and E1 BA 9E
    // shrinks to two, so the output size has to be measured. Each character is mapped alone, which
    // is why a sigma at the end of a word becomes CF 83 like any other.
    const LowerCase cases[] = {
        {"capital A grave and B", "\xC3\x80\x42", "\xC3\xA0\x62"},
        {"dotted capital I expands", "\xC4\xB0", "i\xCC\x87"},
        {"sharp s stays", "\xC3\x9F", "\xC3\x9F"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        {"sigma is context-free", "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83 \xCF\x83"},
        {"command-line word", "-HeLP", "-help"},
        {"digits and punctuation", "0123456789 !?@[`{", "0123456789 !?@[`{"},
        {"CJK ideograph", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"Roman numeral one", "\xE2\x85\xA0", "\xE2\x85\xB0"},
        {"circled capital A", "\xE2\x92\xB6", "\xE2\x93\x90"},
        {"Georgian capital an", "\xE1\x82\xA0", "\xE2\xB4\x80"},
        {"Cherokee has no case in 7.0", "\xE1\x8E\xA0", "\xE1\x8E\xA0"},
        {"Deseret capital long i", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"invalid byte becomes U+FFFD", "A\x80", "a\xEF\xBF\xBD"},
    };
    for (const LowerCase& test : cases)
    {
        int32_t errors = 1;
        const size_t measured = LowerCaseUtf8(test.input.data(), test.input.size(), nullptr, 0, &errors);
        EXPECT_EQ(measured, test.expected.size()) << test.name;
        // An invalid byte is replaced without an error here, just as in the decoding conversions.
        EXPECT_EQ(errors, TextOk) << test.name;
        std::string output(measured, '\0');
        EXPECT_EQ(LowerCaseUtf8(test.input.data(), test.input.size(), output.data(), output.size(), &errors),
                  measured)
            << test.name;
        EXPECT_EQ(output, test.expected) << test.name;
        EXPECT_EQ(errors, TextOk) << test.name;
    }
}

struct CategoryCase
{
    char32_t codePoint;
    // A sum of single bits, compared as a whole, so an extra flag fails as surely as a missing
    // one.
    uint8_t flags;
};

TEST(Utf8CategoryFlags, GivesTheFlagsOfUnicode7)
{
    // Case is a bit of its own, worth 2: a cased letter has 1 + 2 = 3, a Roman numeral 8 + 2 = 10
    // and a circled letter 32 + 2 = 34. Zero stands for unassigned code points and also for values
    // past 0x10FFFF, which must not reach beyond the tables.
    const CategoryCase cases[] = {
        {U'A', 3},     {U'z', 3},       {0x01C5, 3}, // Lt
        {0x4E00, 1},   {0x02B0, 1},     {0x13A0, 1}, // Lo, Lm, Cherokee before it had case
        {0x2160, 10},  {0x24B6, 34},    {0x0300, 4}, // Roman numeral, circled letter, mark
        {U'7', 8},     {U'!', 16},      {U'+', 32},    {U' ', 64},
        {0x2028, 64},  {0x0000, 128},   {0x00AD, 128}, {0xD800, 128},
        {0xE000, 128}, {0x10FFFD, 128}, {0x20BD, 32},  {0x1F600, 32}, // assigned in 7.0
        {0x0378, 0},   {0x20BE, 0},     {0x1F6D0, 0},  {0xAB70, 0},   // unassigned in 7.0
        {0xFFFF, 0},   {0x10FFFF, 0},   {0x110000, 0}, {0xFFFFFFFF, 0},
    };
    for (const CategoryCase& test : cases)
        EXPECT_EQ(LookupCategoryFlags(test.codePoint), test.flags) << std::hex << uint32_t(test.codePoint);
}

TEST(Utf8Tables, RecordsAreSortedAndCoverTheirRuns)
{
    ASSERT_GT(CategoryRecordCount, 0u);
    for (size_t index = 0; index < CategoryRecordCount; ++index)
    {
        const CategoryRecord& record = CategoryRecords[index];
        // The low 24 bits hold the count and the top 8 the flags, so 0x0300001A would mean 26 code
        // points with the flags 3.
        const uint32_t count = record.flagsAndCount & 0xFFFFFF;
        EXPECT_GE(count, 1u) << index;
        // The count may stop short of last. With first 0x100, count 0x10 and last 0x11F, the code
        // points 0x110 to 0x11F belong to the record but have no flags.
        EXPECT_LE(record.first + count - 1, record.last) << index;
        EXPECT_NE(record.flagsAndCount >> 24, 0u) << index;
        if (index + 1 < CategoryRecordCount)
        {
            // Records follow each other without a gap or overlap; unassigned stretches lie in the
            // tail of a record and not between two.
            EXPECT_EQ(record.last + 1, CategoryRecords[index + 1].first) << index;
        }
    }
    // Written as index + 1 < count so that an empty table does not wrap. Strict order also rules
    // out two mappings for one code point.
    for (size_t index = 0; index + 1 < LowerCaseRecordCount; ++index)
        EXPECT_LT(LowerCaseRecords[index].codePoint, LowerCaseRecords[index + 1].codePoint) << index;
    EXPECT_EQ(LowerCasePool[0], '\0');
    // A mapping is handed out as a bare pointer into the pool, so the last one needs this NUL to
    // end it.
    EXPECT_EQ(LowerCasePool[LowerCasePoolSize - 1], '\0');
}

// The narrowing searches must agree with the records for every code point.
TEST(Utf8Tables, LookupsAgreeWithTheRecordsEverywhere)
{
    // One entry for each code point, zero until a record covers it, which leaves the unassigned
    // tails at zero.
    std::vector<uint8_t> expectedFlags(0x110000, 0);
    for (size_t index = 0; index < CategoryRecordCount; ++index)
    {
        const CategoryRecord& record = CategoryRecords[index];
        // Only count entries are filled, not everything up to last.
        for (uint32_t offset = 0; offset < (record.flagsAndCount & 0xFFFFFF); ++offset)
            expectedFlags[record.first + offset] = static_cast<uint8_t>(record.flagsAndCount >> 24);
    }
    // A null pointer stands for a code point without a mapping, as LookupCaseMapping is expected
    // to return.
    std::vector<const char*> expectedMapping(0x110000, nullptr);
    for (size_t index = 0; index < LowerCaseRecordCount; ++index)
        expectedMapping[LowerCaseRecords[index].codePoint] = LowerCasePool + LowerCaseRecords[index].offset;

    // Mismatches are counted and checked once after the loop, since a broken search could
    // otherwise print a message for each of 1114112 code points.
    size_t flagMismatches = 0;
    size_t mappingMismatches = 0;
    for (char32_t codePoint = 0; codePoint < 0x110000; ++codePoint)
    {
        flagMismatches += LookupCategoryFlags(codePoint) != expectedFlags[codePoint];
        // Compares addresses, not text, so the look-up must return the very pool position its
        // record names.
        mappingMismatches += LookupCaseMapping(codePoint) != expectedMapping[codePoint];
        if (expectedMapping[codePoint])
        {
            // Ties the two tables together: a code point with a lower-case mapping must also carry
            // the cased flag.
            EXPECT_TRUE(LookupCategoryFlags(codePoint) & CategoryCased) << std::hex << uint32_t(codePoint);
        }
    }
    EXPECT_EQ(flagMismatches, 0u);
    EXPECT_EQ(mappingMismatches, 0u);
}

} // namespace
} // namespace Tmpl
