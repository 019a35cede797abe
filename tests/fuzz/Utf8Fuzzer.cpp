// libFuzzer target for the UTF-8 library: the input goes through every conversion as UTF-8
// and as UTF-16. Measuring matches converting, short outputs keep to their size and hold a
// prefix, valid text survives the round trips, and the code point walk agrees with the decoders.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "base/Utf8.h"

namespace Tmpl
{
namespace
{

// Feeds the same bytes to the converters twice, once read as UTF-8 and once as UTF-16. Convert
// wraps each full conversion: it measures, converts and retries with too little room, then hands
// back the complete output for comparison with other routes to the same text. The UTF-8 pass
// checks the decoders against a walk by single code points and against re-encoding; the UTF-16
// pass encodes to UTF-8 and decodes back. No state is kept between inputs, and a broken property
// ends the process in Require.
template <typename In, typename Out>
using Conversion = size_t (*)(const In* input, size_t inputSize, Out* target, size_t targetSize,
                              int32_t* errors);

// Result of the full-size conversion only. Convert has checked by then that output holds at least
// one whole unit, even for empty input, and that errors is TextOk or TextInvalidData.
template <typename Out> struct Converted
{
    std::vector<Out> output;
    int32_t errors;
};

// Output buffers are byte arrays of exactly the size given, so AddressSanitizer sees a write past it.
template <typename Out> Out* AsOutput(const std::unique_ptr<unsigned char[]>& bytes)
{
    return reinterpret_cast<Out*>(bytes.get());
}

// Measures, converts into a buffer of the measured size, then into a shorter one picked by
// shortPick, which must be refused as too small after writing a prefix of the full output.
template <typename In, typename Out>
Converted<Out> Convert(Conversion<In, Out> convert, const In* input, size_t inputSize, size_t shortPick)
{
    int32_t measuredErrors = 1;
    // A null target of size 0 asks only for the size, in bytes rather than units.
    const size_t measured = convert(input, inputSize, nullptr, 0, &measuredErrors);
    Require(measured > 0 && measured % sizeof(Out) == 0, "every input measures to whole output units");

    auto exact = std::make_unique<unsigned char[]>(measured);
    int32_t errors = 1;
    const size_t written = convert(input, inputSize, AsOutput<Out>(exact), measured, &errors);
    Require(written == measured, "converting writes the measured size");
    Require(errors == measuredErrors, "measuring and converting report the same error");
    Require(errors == TextOk || errors == TextInvalidData, "an output of the measured size is enough");

    // The remainder is below measured, so the buffer is short by at least one byte; the check
    // above rules out a division by zero. With pick 15841 and 12 measured bytes it is 1, which
    // cuts through the middle of a char32_t.
    const size_t shortSize = shortPick % measured;
    // A short size of 0 still gets a real buffer, so the call is a conversion without room and not
    // a measurement.
    auto shortBytes = std::make_unique<unsigned char[]>(shortSize + (shortSize == 0 ? 1 : 0));
    int32_t shortErrors = 1;
    const size_t shortWritten = convert(input, inputSize, AsOutput<Out>(shortBytes), shortSize, &shortErrors);
    Require(shortErrors == TextNotEnoughSpace, "a short output is reported as too small");
    Require(shortWritten <= shortSize, "a short output keeps to its size");
    Require(std::memcmp(shortBytes.get(), exact.get(), shortWritten) == 0,
            "a short output holds a prefix of the full output");

    Converted<Out> result{std::vector<Out>(measured / sizeof(Out)), errors};
    std::memcpy(result.output.data(), exact.get(), measured);
    return result;
}

std::vector<char32_t> WalkCodePoints(const char* text, size_t size)
{
    if (size == 0)
        return {ReplacementCharacter}; // empty input converts to one U+FFFD
    std::vector<char32_t> points;
    for (size_t at = 0; at < size;)
    {
        char32_t codePoint = 0;
        const size_t consumed = DecodeCodePoint(text + at, size - at, &codePoint);
        // Zero bytes consumed would loop forever, and too many would make size - at wrap around in
        // the next round.
        Require(consumed >= 1 && consumed <= size - at, "a decoded code point lies within the bytes left");
        Require(codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF),
                "decoding gives a Unicode scalar value");
        points.push_back(codePoint);
        at += consumed;
    }
    return points;
}

std::string EncodeAll(const std::vector<char32_t>& points)
{
    std::string text;
    for (const char32_t codePoint : points)
    {
        // Four bytes hold the longest UTF-8 sequence, that of U+10000 and above.
        char encoded[4];
        char* cursor = encoded;
        const size_t size = EncodeCodePoint(codePoint, &cursor, sizeof(encoded));
        Require(size >= 1 && cursor == encoded + size, "encoding advances by the size it returns");
        Require(size == EncodeCodePoint(codePoint, nullptr, 0), "measuring a code point gives its size");
        text.append(encoded, size);
    }
    return text;
}

// Also true for valid text that itself contains U+FFFD (EF BF BD), so callers can take false as
// proof that nothing was replaced, but not true as proof of bad input.
bool HasReplacement(const std::vector<char32_t>& points)
{
    for (const char32_t codePoint : points)
        if (codePoint == ReplacementCharacter)
            return true;
    return false;
}

void CheckUtf8Input(const uint8_t* data, size_t size, size_t pick)
{
    // A heap copy of the input's own size lets AddressSanitizer see a read past its end; being
    // writable, it also serves as the target of the overlap check below.
    auto copy = std::make_unique<char[]>(size + (size == 0 ? 1 : 0));
    if (size > 0)
        std::memcpy(copy.get(), data, size);
    const char* text = copy.get();

    const auto points = Convert<char, char32_t>(DecodeUtf8ToUtf32, text, size, pick);
    const auto units = Convert<char, char16_t>(DecodeUtf8ToUtf16, text, size, pick);
    const auto wideUnits = Convert<char, char16_t>(DecodeUtf8ToWide, text, size, pick);
    Require(units.output == wideUnits.output, "the wide entry decodes like the UTF-16 one");
    Require(WalkCodePoints(text, size) == points.output, "the code point walk agrees with DecodeUtf8ToUtf32");

    // Bad bytes appear here as EF BF BD, and so does empty input, hence the conditions on the
    // comparison with the original bytes.
    const std::string canonical = EncodeAll(points.output);
    if (size > 0 && !HasReplacement(points.output))
        Require(canonical == std::string(text, size), "valid UTF-8 re-encodes to its own bytes");

    // Input sizes are in bytes, so the count of UTF-16 units is doubled.
    const auto fromUnits = Convert<char16_t, char>(EncodeUtf8FromUtf16, units.output.data(),
                                                   units.output.size() * sizeof(char16_t), pick);
    Require(fromUnits.errors == TextOk, "decoded UTF-16 holds no lone surrogate");
    Require(std::string(fromUnits.output.begin(), fromUnits.output.end()) == canonical,
            "UTF-16 and UTF-32 decodings hold the same code points");

    const auto lower = Convert<char, char>(LowerCaseUtf8, text, size, pick);
    const std::string lowered(lower.output.begin(), lower.output.end());
    // Empty input is left out because it converts to U+FFFD, not to an empty string.
    bool ascii = size > 0;
    std::string asciiLowered(text, size);
    for (char& c : asciiLowered)
    {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
        // ASCII.
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
    }
    if (ascii)
        Require(lowered == asciiLowered, "ASCII lower-cases letter by letter");
    if (size > 0 && !HasReplacement(points.output))
        Require(!HasReplacement(WalkCodePoints(lowered.data(), lowered.size())),
                "valid text lower-cases to valid text");

    if (size >= 4)
    {
        int32_t errors = 1;
        Require(LowerCaseUtf8(copy.get(), size, copy.get(), size, &errors) == 0 && errors == TextOverlap,
                "an output placed over the input is refused");
        // Source and target are the same buffer here, so the fuzzer's own data is the reference.
        Require(std::memcmp(copy.get(), data, size) == 0, "a refused conversion writes nothing");
    }
}

void CheckUtf16Input(const uint8_t* data, size_t size, size_t pick)
{
    // Rounds up for an odd size: 5 bytes need 3 units. The extra unit also keeps the buffer
    // non-empty for size 0, and the converters still get the exact byte count.
    auto units = std::make_unique<char16_t[]>(size / 2 + 1);
    if (size > 0)
        std::memcpy(units.get(), data, size);

    const auto text = Convert<char16_t, char>(EncodeUtf8FromUtf16, units.get(), size, pick);
    const auto wideText = Convert<char16_t, char>(EncodeUtf8FromWide, units.get(), size, pick);
    Require(text.output == wideText.output && text.errors == wideText.errors,
            "the wide entry encodes like the UTF-16 one");
    // Replaced input cannot come back as its own bytes, so the round trip is asked only of input
    // that encoded without an error.
    if (text.errors != TextOk)
        return;

    const auto back =
        Convert<char, char16_t>(DecodeUtf8ToUtf16, text.output.data(), text.output.size(), pick);
    Require(back.errors == TextOk && back.output.size() * sizeof(char16_t) == size &&
                std::memcmp(back.output.data(), data, size) == 0,
            "well-formed UTF-16 survives the trip through UTF-8");
}

} // namespace
} // namespace Tmpl

// Both passes share one pick, which each conversion reduces by its own measured size. A first byte
// of 2 in a 3-byte input gives 2 * 7919 + 3 = 15841.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte also picks the size of the short outputs.
    const size_t pick = size > 0 ? data[0] * 7919u + size : 0;
    Tmpl::CheckUtf8Input(data, size, pick);
    Tmpl::CheckUtf16Input(data, size, pick);
    return 0;
}
