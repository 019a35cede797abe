// Randomized test of the UTF-8 library: random byte strings go through every conversion into
// exact-size, short and guarded heap buffers (AddressSanitizer watches them in the sanitized
// build). Nothing may be read or written past the sizes given; measuring must match converting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Utf8.h"

namespace Tmpl
{
namespace
{

// Feeds generated byte strings to the conversions and to DecodeCodePoint and checks sizes, error
// codes and buffer bounds. ByteSource builds an input, ExactCopy puts it in a heap block of just
// that size, ConvertExact measures and then converts it, and CheckShort repeats the conversion
// with too little room and compares against that full result. The conversions sit behind one table
// of function pointers, so a single loop covers them. Each test seeds its own generator from this
// value, so a reported input index can be reproduced with the same standard library.
constexpr uint32_t Seed = 0x5EED7u;
constexpr size_t InputCount = 20000;
// Fills the bytes behind a short output. A stray write of this same value would go unnoticed.
constexpr unsigned char Canary = 0xA5;
constexpr size_t CanarySize = 32;

struct Conversion
{
    const char* name;
    // Bytes per output code unit; a measured size must be a multiple of it.
    size_t outputUnit;
    // Both sizes are in bytes, whatever the encoding. A null target with size 0 asks for the
    // needed size only.
    size_t (*run)(const unsigned char* input, size_t inputSize, unsigned char* target, size_t targetSize,
                  int32_t* errors);
};

// The buffers are byte arrays, so an allocation can end exactly at an odd size.
const Conversion Conversions[] = {
    {"EncodeUtf8FromUtf16", 1,
     [](const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, int32_t* errors)
     {
         // inSize is passed on unrounded, so an odd size reaches the conversion with half a UTF-16
         // unit at its end.
         return EncodeUtf8FromUtf16(reinterpret_cast<const char16_t*>(in), inSize,
                                    reinterpret_cast<char*>(out), outSize, errors);
     }},
    {"EncodeUtf8FromWide", 1,
     [](const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, int32_t* errors)
     {
         return EncodeUtf8FromWide(reinterpret_cast<const char16_t*>(in), inSize,
                                   reinterpret_cast<char*>(out), outSize, errors);
     }},
    {"DecodeUtf8ToUtf16", 2,
     [](const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, int32_t* errors)
     {
         return DecodeUtf8ToUtf16(reinterpret_cast<const char*>(in), inSize, reinterpret_cast<char16_t*>(out),
                                  outSize, errors);
     }},
    {"DecodeUtf8ToWide", 2,
     [](const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, int32_t* errors)
     {
         return DecodeUtf8ToWide(reinterpret_cast<const char*>(in), inSize, reinterpret_cast<char16_t*>(out),
                                 outSize, errors);
     }},
    {"DecodeUtf8ToUtf32", 4,
     [](const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, int32_t* errors)
     {
         return DecodeUtf8ToUtf32(reinterpret_cast<const char*>(in), inSize, reinterpret_cast<char32_t*>(out),
                                  outSize, errors);
     }},
    {"LowerCaseUtf8", 1,
     [](const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, int32_t* errors)
     {
         return LowerCaseUtf8(reinterpret_cast<const char*>(in), inSize, reinterpret_cast<char*>(out),
                              outSize, errors);
     }},
};

// Byte strings that favour the troublesome parts of UTF-8 and UTF-16: leads, continuations,
// surrogates, overlong forms, capitals and characters with long lower-case mappings.
class ByteSource
{
public:
    explicit ByteSource(uint32_t seed) : random(seed) {}

    // Adds pieces until there are at least length bytes and then cuts the surplus, so the input
    // can end in the middle of a sequence. A length of 0 gives an empty vector and draws no random
    // number.
    std::vector<unsigned char> Next(size_t length)
    {
        std::vector<unsigned char> bytes;
        while (bytes.size() < length)
            AppendPiece(bytes);
        bytes.resize(length);
        return bytes;
    }

    // Gives 0 to bound - 1. The bound must be at least 1, because 0 would wrap to the largest
    // size_t.
    size_t Below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random); }

private:
    void AppendPiece(std::vector<unsigned char>& bytes)
    {
        // Built once and reused. Capitals whose lower case changes length are included, such as
        // \xC4\xB0, which grows from two bytes to three, next to overlong, surrogate and cut-off
        // sequences.
        static const std::vector<std::string> pieces = {"A",
                                                        "Z",
                                                        "a",
                                                        "\xC3\x80",
                                                        "\xC4\xB0",
                                                        "\xCE\xA3",
                                                        "\xE1\xBA\x9E",
                                                        "\xE2\x85\xA0",
                                                        "\xF0\x90\x90\x80",
                                                        "\xC0\x80",
                                                        "\xE0\x80\xAF",
                                                        "\xED\xA0\x80",
                                                        "\xF4\x90\x80\x80",
                                                        "\xF8\x88\x80\x80\x80",
                                                        "\xFC\x84\x80\x80\x80\x80",
                                                        "\xFE",
                                                        "\xFF",
                                                        "\x80",
                                                        "\xBF",
                                                        "\xE2\x82",
                                                        "\xF0\x9F\x98",
                                                        "\x3D\xD8",
                                                        "\x00\xDE",
                                                        "\x3D\xD8\x00\xDE",
                                                        "\x00\xDC\x00\xD8"};
        // One draw in three picks each source, so raw bytes, chosen pieces and encoded code points
        // end up next to each other in one input.
        switch (Below(3))
        {
        case 0:
            bytes.push_back(static_cast<unsigned char>(Below(256)));
            break;
        case 1:
        {
            const std::string& piece = pieces[Below(pieces.size())];
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            break;
        }
        default:
            // The range includes the surrogates, which EncodeCodePoint writes as three bytes, so
            // this branch yields invalid UTF-8 as well.
            AppendCodePoint(bytes, static_cast<char32_t>(Below(0x110000)));
            break;
        }
    }

    static void AppendCodePoint(std::vector<unsigned char>& bytes, char32_t codePoint)
    {
        char encoded[4];
        char* cursor = encoded;
        // The call moves cursor past what it wrote, so encoded up to cursor is exactly one
        // sequence. Four bytes are enough up to 0x10FFFF.
        EncodeCodePoint(codePoint, &cursor, sizeof(encoded));
        bytes.insert(bytes.end(), encoded, cursor);
    }

    // Every draw advances this state, so an added or removed call to Below changes all inputs that
    // follow it.
    std::mt19937 random;
};

// A heap copy that ends exactly where the input ends, so AddressSanitizer sees any read past it.
std::unique_ptr<unsigned char[]> ExactCopy(const std::vector<unsigned char>& bytes)
{
    // An array of zero elements still has a non-null address, so an empty input arrives as empty
    // and not as missing.
    auto copy = std::make_unique<unsigned char[]>(bytes.size());
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// The measured size and error code, with the bytes that the second pass really wrote.
struct Converted
{
    size_t size;
    int32_t errors;
    std::vector<unsigned char> output;
};

// Converts twice: first with no target to learn the size, then into a block of exactly that size,
// where one byte too many is an overrun. The checks do not stop the function, so a result comes
// back even when the passes disagree.
Converted ConvertExact(const Conversion& conversion, const unsigned char* input, size_t inputSize)
{
    Converted result{};
    result.errors = 1;
    result.size = conversion.run(input, inputSize, nullptr, 0, &result.errors);
    auto target = std::make_unique<unsigned char[]>(result.size);
    int32_t errors = 1;
    const size_t written = conversion.run(input, inputSize, target.get(), result.size, &errors);
    EXPECT_EQ(written, result.size) << conversion.name << ": measured and converted sizes differ";
    EXPECT_EQ(errors, result.errors) << conversion.name << ": measured and converted errors differ";
    EXPECT_EQ(result.size % conversion.outputUnit, 0u) << conversion.name;
    // The smaller of the two counts keeps this copy inside target when the conversion reports more
    // than it was given.
    result.output.assign(target.get(), target.get() + std::min(written, result.size));
    return result;
}

// A short output must keep to its size and hold a prefix of the full result.
void CheckShort(const Conversion& conversion, const unsigned char* input, size_t inputSize,
                const Converted& full, size_t targetSize)
{
    // For a targetSize of 0 this pointer is still non-null, so the call is a conversion without
    // room and not a measurement.
    auto exact = std::make_unique<unsigned char[]>(targetSize);
    int32_t errors = 1;
    const size_t written = conversion.run(input, inputSize, exact.get(), targetSize, &errors);
    EXPECT_LE(written, targetSize) << conversion.name;
    EXPECT_EQ(errors, TextNotEnoughSpace) << conversion.name << " into " << targetSize << " bytes";
    // The checks above do not return on failure, so the comparison needs its own guard against
    // reading past either buffer.
    if (written <= targetSize && written <= full.output.size())
    {
        EXPECT_EQ(std::memcmp(exact.get(), full.output.data(), written), 0) << conversion.name;
    }

    // The second run has spare bytes behind the allowed size, which reveals an overrun in builds
    // without AddressSanitizer too.
    std::vector<unsigned char> guarded(targetSize + CanarySize, Canary);
    const size_t guardedWritten = conversion.run(input, inputSize, guarded.data(), targetSize, &errors);
    EXPECT_EQ(guardedWritten, written) << conversion.name;
    // A failed assertion leaves only this function; the calling test notices it through
    // HasFailure.
    for (size_t index = targetSize; index < guarded.size(); ++index)
        ASSERT_EQ(guarded[index], Canary)
            << conversion.name << " wrote byte " << index << " of " << targetSize;
}

// Even indices cycle through the lengths 0 to 7: index 6 gives 3 and index 16 gives 0 again. Odd
// ones give 8 to 127, except that one index in sixteen, such as 17, may go up to 1031.
size_t NextLength(ByteSource& source, size_t index)
{
    if (index % 2 == 0)
        return index / 2 % 8; // every short length, over and over
    return 8 + source.Below(index % 16 == 1 ? 1024 : 120);
}

TEST(Utf8Random, EveryConversionKeepsToItsBuffersAndMeasuresWhatItWrites)
{
    ByteSource source(Seed);
    for (size_t index = 0; index < InputCount; ++index)
    {
        const std::vector<unsigned char> bytes = source.Next(NextLength(source, index));
        const auto input = ExactCopy(bytes);
        for (const Conversion& conversion : Conversions)
        {
            const Converted full = ConvertExact(conversion, input.get(), bytes.size());
            // With a size of 0 the calls below would wrap full.size - 1 and pass Below a bound of
            // 0.
            if (full.size == 0)
                continue;
            // One byte too few is the narrowest miss; the next call tries a random size from 0 up
            // to that.
            CheckShort(conversion, input.get(), bytes.size(), full, full.size - 1);
            CheckShort(conversion, input.get(), bytes.size(), full, source.Below(full.size));
            // Stops at the first bad conversion, so the message names its input and later inputs
            // do not bury it.
            if (HasFailure())
                FAIL() << conversion.name << " failed on input " << index << " of " << bytes.size()
                       << " bytes";
        }
    }
}

// UTF-16 and UTF-32 output of the same bytes describe the same valid code points.
TEST(Utf8Random, Utf16AndUtf32OutputsAgree)
{
    ByteSource source(Seed + 1);
    for (size_t index = 0; index < InputCount / 4; ++index)
    {
        const std::vector<unsigned char> bytes = source.Next(NextLength(source, index));
        const auto input = ExactCopy(bytes);
        const char* text = reinterpret_cast<const char*>(input.get());
        // The sizes come back in bytes and are divided by the unit size below. The error code is
        // not wanted here, so its pointer is null.
        const size_t size32 = DecodeUtf8ToUtf32(text, bytes.size(), nullptr, 0, nullptr);
        const size_t size16 = DecodeUtf8ToUtf16(text, bytes.size(), nullptr, 0, nullptr);
        std::vector<char32_t> points(size32 / 4);
        std::vector<char16_t> units(size16 / 2);
        DecodeUtf8ToUtf32(text, bytes.size(), points.data(), size32, nullptr);
        DecodeUtf8ToUtf16(text, bytes.size(), units.data(), size16, nullptr);

        // Position in the UTF-16 output, moved by one or two units for each UTF-32 code point.
        size_t unit = 0;
        for (const char32_t codePoint : points)
        {
            // Even invalid input must decode to a real character, so neither a surrogate nor a
            // value above 0x10FFFF may appear.
            ASSERT_TRUE(codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF)) << index;
            ASSERT_LT(unit, units.size()) << index;
            char32_t fromUnits = units[unit++];
            if (fromUnits >= 0xD800 && fromUnits <= 0xDBFF)
            {
                ASSERT_LT(unit, units.size()) << index;
                // For D83D DE00 this is 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
                fromUnits = (fromUnits - 0xD800) * 0x400 + (units[unit++] - 0xDC00) + 0x10000;
            }
            ASSERT_EQ(fromUnits, codePoint) << index;
        }
        // Units left over would mean that the UTF-16 output holds more text than the UTF-32 one.
        EXPECT_EQ(unit, units.size()) << index;
    }
}

TEST(Utf8Random, DecodeCodePointConsumesWithinTheBytesLeft)
{
    ByteSource source(Seed + 2);
    for (size_t index = 0; index < InputCount; ++index)
    {
        // Lengths run from 1 to 8. Zero is left out because an empty input consumes nothing and
        // would fail the first check below.
        const std::vector<unsigned char> bytes = source.Next(1 + index % 8);
        const auto input = ExactCopy(bytes);
        char32_t codePoint = 0;
        const size_t consumed =
            DecodeCodePoint(reinterpret_cast<const char*>(input.get()), bytes.size(), &codePoint);
        // At least one byte must be consumed even for garbage, or a loop that advances by this
        // count would never end.
        ASSERT_GE(consumed, 1u) << "input " << index;
        ASSERT_LE(consumed, bytes.size()) << "input " << index;
        ASSERT_LE(codePoint, 0x10FFFFu) << "input " << index;
    }
}

} // namespace
} // namespace Tmpl
