// UTF-8 text library: the conversions, the code point building blocks, lower-casing and the
// look-ups into the generated Unicode tables. Owns no state; every table is constant.
#include "base/Utf8.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/Utf8Tables.h"

namespace Tmpl
{

namespace
{

// Sequence length by lead byte; 0 marks a continuation byte, 5 to 7 leads Unicode never uses.
constexpr uint8_t SequenceLength[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 00
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 20
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 40
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // A0
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, // C0
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 7, 7, // E0
};

// Payload bits of the lead byte and the smallest code point, by sequence length.
constexpr uint8_t LeadPayloadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
constexpr char32_t SmallestCodePoint[5] = {0, 0, 0x80, 0x800, 0x10000};

constexpr char32_t MaxCodePoint = 0x10FFFF;
// Range size at which the binary searches change to a linear scan. Both limits must stay at 2 or
// more: the halving keeps mid in the range, so a range of two records might never shrink.
constexpr size_t CategorySearchScan = 8;
constexpr size_t CaseSearchScan = 32;

// Callers may pass null when they do not want the code. A later code overwrites an earlier one.
void SetError(int32_t* errors, int32_t code)
{
    if (errors)
        *errors = code;
}

bool IsContinuation(uint8_t byte)
{
    // Continuation bytes have the bit pattern 10xxxxxx.
    return (byte & 0xC0) == 0x80;
}

bool IsHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// One U+FFFD in the output's encoding; returns its size in bytes.
size_t WriteReplacement(char* target)
{
    std::memcpy(target, "\xEF\xBF\xBD", 3);
    return 3;
}

// Sizes are in bytes here too, although the target is a 16-bit unit.
size_t WriteReplacement(char16_t* target)
{
    *target = static_cast<char16_t>(ReplacementCharacter);
    return 2;
}

size_t WriteReplacement(char32_t* target)
{
    *target = ReplacementCharacter;
    return 4;
}

// Has to agree with what WriteReplacement returns for the same output type: 3, 2 or 4 bytes.
template <typename Out> constexpr size_t ReplacementSize()
{
    return sizeof(Out) == 1 ? 3 : sizeof(Out);
}

// True when the byte ranges share an address: compares the distance of the midpoints with
// half the sum of the sizes, both doubled so no half byte is lost.
bool RangesOverlap(const void* input, size_t inputSize, const void* target, size_t targetSize)
{
    // Equal addresses count as overlapping whatever the sizes are.
    if (input == target)
        return true;
    const uintptr_t inputMid2 = 2 * reinterpret_cast<uintptr_t>(input) + inputSize;
    const uintptr_t targetMid2 = 2 * reinterpret_cast<uintptr_t>(target) + targetSize;
    const uintptr_t distance2 = inputMid2 > targetMid2 ? inputMid2 - targetMid2 : targetMid2 - inputMid2;
    // Strictly less, so ranges that merely touch pass. With 10 bytes at 100 and 4 at 108 the
    // doubled midpoints are 210 and 220, and 10 < 14 overlaps; with the target at 110 the distance
    // is 14, which does not.
    return distance2 < inputSize + targetSize;
}

// The checks every conversion starts with, in their order. Returns false when they settle
// the call; result then holds its return value.
template <typename In, typename Out>
bool PassesCommonChecks(const In* input, size_t inputSize, Out* target, size_t targetSize, int32_t* errors,
                        size_t* result)
{
    *result = 0;
    if (!input)
    {
        SetError(errors, TextInvalidData);
        return false;
    }
    // Less than one unit, an empty input included, counts as invalid data and yields a single
    // U+FFFD. Callers that want an empty result for empty text have to handle it themselves.
    if (inputSize < sizeof(In))
    {
        // Without a target the call only measures, so the replacement is counted as fitting.
        const bool fits = !target || targetSize >= ReplacementSize<Out>();
        SetError(errors, fits ? TextInvalidData : TextNotEnoughSpace);
        if (fits)
            *result = target ? WriteReplacement(target) : ReplacementSize<Out>();
        return false;
    }
    if (target && targetSize < sizeof(Out))
    {
        SetError(errors, TextNotEnoughSpace);
        return false;
    }
    if (target && RangesOverlap(input, inputSize, target, targetSize))
    {
        SetError(errors, TextOverlap);
        return false;
    }
    // Clears the caller's code once the checks pass; from here on the conversions write it only to
    // report a problem.
    SetError(errors, TextOk);
    return true;
}

// Decodes a sequence of Unicode's own lengths (2 to 4) whose lead is input[0].
size_t DecodeSequence(const uint8_t* input, size_t bytesLeft, size_t length, char32_t* codePoint)
{
    // Keeps the lead's payload, then each continuation byte adds six bits: E2 82 AC goes from 0x02
    // to 0x82 to 0x20AC.
    char32_t value = input[0] & LeadPayloadMask[length];
    for (size_t index = 1; index < length; ++index)
    {
        if (index >= bytesLeft || !IsContinuation(input[index]))
        {
            *codePoint = ReplacementCharacter;
            // Consumes only the bytes that fitted the sequence, so the one that broke it is
            // decoded afresh. In E2 41 the E2 becomes U+FFFD and the "A" survives.
            return index;
        }
        value = (value << 6) | (input[index] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF. Such a sequence is still
    // consumed whole: C0 80 gives value 0, below the minimum of 0x80, and becomes one U+FFFD for
    // both bytes.
    const bool valid =
        value >= SmallestCodePoint[length] && value <= MaxCodePoint && !(value >= 0xD800 && value <= 0xDFFF);
    *codePoint = valid ? value : ReplacementCharacter;
    return length;
}

// Skips the continuation bytes of a 5- or 6-byte lead, as far as they go.
size_t SkipLongSequence(const uint8_t* input, size_t bytesLeft, size_t length)
{
    size_t consumed = 1;
    // Stops at the first byte that is not a continuation, so a following character is not
    // swallowed.
    while (consumed < length && consumed < bytesLeft && IsContinuation(input[consumed]))
        ++consumed;
    return consumed;
}

// The flag byte of a record for a code point inside its search interval.
uint8_t RecordFlags(const CategoryRecord& record, char32_t codePoint)
{
    // The low 24 bits hold the count and the top 8 the flags. The interval may reach further than
    // first + count; code points in that remainder have no flags.
    const uint32_t count = record.flagsAndCount & 0xFFFFFF;
    return codePoint - record.first < count ? static_cast<uint8_t>(record.flagsAndCount >> 24) : 0;
}

bool InInterval(const CategoryRecord& record, char32_t codePoint)
{
    return codePoint >= record.first && codePoint <= record.last;
}

// The record whose search interval holds the code point, or nullptr.
const CategoryRecord* FindCategoryRecord(char32_t codePoint)
{
    // The table must not be empty, or hi would wrap around; LookupCategoryFlags makes sure of
    // that. The halving also relies on records in ascending order.
    size_t lo = 0;
    size_t hi = CategoryRecordCount - 1;
    while (hi - lo + 1 > CategorySearchScan)
    {
        const size_t mid = lo + (hi - lo) / 2;
        // Both ends and the middle are tested in each round, so an early hit saves the rest of the
        // search.
        for (const size_t index : {lo, hi, mid})
        {
            if (InInterval(CategoryRecords[index], codePoint))
                return &CategoryRecords[index];
        }
        // mid itself has already been ruled out, but keeping it as a bound does no harm: with more
        // than two records in the range, it lies strictly between lo and hi.
        if (codePoint > CategoryRecords[mid].last)
            lo = mid;
        else
            hi = mid;
    }
    for (size_t index = lo; index <= hi; ++index)
    {
        if (InInterval(CategoryRecords[index], codePoint))
            return &CategoryRecords[index];
    }
    return nullptr;
}

// Same search as FindCategoryRecord, but each record stands for one code point instead of an
// interval. It needs a non-empty table sorted by codePoint, and LookupCaseMapping checks the count
// first.
const CaseRecord* FindCaseRecord(char32_t codePoint)
{
    size_t lo = 0;
    size_t hi = LowerCaseRecordCount - 1;
    while (hi - lo + 1 > CaseSearchScan)
    {
        const size_t mid = lo + (hi - lo) / 2;
        for (const size_t index : {lo, hi, mid})
        {
            if (LowerCaseRecords[index].codePoint == codePoint)
                return &LowerCaseRecords[index];
        }
        if (codePoint > LowerCaseRecords[mid].codePoint)
            lo = mid;
        else
            hi = mid;
    }
    for (size_t index = lo; index <= hi; ++index)
    {
        if (LowerCaseRecords[index].codePoint == codePoint)
            return &LowerCaseRecords[index];
    }
    return nullptr;
}

enum class CaseMapKind
{
    Lower,
};

// Cursor of a case conversion; without an output it only counts.
struct CaseMapState
{
    const char* input;
    size_t inputLeft;
    // Null while measuring; outputLeft is then neither read nor changed.
    char* output;
    size_t outputLeft;
    CaseMapKind kind;
};

// Copies a mapping's string to the output; 0 when it does not fit.
size_t WriteMapping(CaseMapState& state, const char* mapping)
{
    // A mapping is a terminated string that may be longer or shorter than the character it
    // replaces. It must not be empty, since a return of 0 is read as a full output.
    const size_t size = std::strlen(mapping);
    if (state.output)
    {
        if (size > state.outputLeft)
            return 0;
        std::memcpy(state.output, mapping, size);
        state.output += size;
        state.outputLeft -= size;
    }
    return size;
}

// Counts the byte even without an output, so measuring and writing give the same total.
size_t WriteAscii(CaseMapState& state, char byte)
{
    if (state.output)
    {
        if (state.outputLeft == 0)
            return 0;
        *state.output++ = byte;
        --state.outputLeft;
    }
    return 1;
}

const char* LookupMapping(CaseMapKind kind, char32_t codePoint)
{
    switch (kind)
    {
    case CaseMapKind::Lower:
        return LookupCaseMapping(codePoint);
    }
    return nullptr;
}

// Converts one character; returns the bytes produced, 0 when the output is full.
size_t StepCaseMap(CaseMapState& state)
{
    const uint8_t byte = static_cast<uint8_t>(*state.input);
    // ASCII is handled without the tables; capitals are 0x20 below their small letters, so 0x41
    // becomes 0x61.
    if (byte < 0x80)
    {
        const bool capital = byte >= 'A' && byte <= 'Z';
        const size_t produced = WriteAscii(state, static_cast<char>(capital ? byte + 0x20 : byte));
        // The input moves on only after its output was written, so a full output leaves the cursor
        // in front of the unconverted character.
        if (produced)
        {
            ++state.input;
            --state.inputLeft;
        }
        return produced;
    }
    char32_t codePoint = 0;
    const size_t consumed = DecodeCodePoint(state.input, state.inputLeft, &codePoint);
    // Only code points flagged as cased are looked up in the mapping table; the others, U+FFFD
    // from bad bytes among them, are encoded unchanged.
    const char* mapping =
        (LookupCategoryFlags(codePoint) & CategoryCased) ? LookupMapping(state.kind, codePoint) : nullptr;
    size_t produced = 0;
    if (mapping)
        produced = WriteMapping(state, mapping);
    else if (state.output)
    {
        // EncodeCodePoint advances state.output itself, so only the remaining space is adjusted
        // here.
        produced = EncodeCodePoint(codePoint, &state.output, state.outputLeft);
        state.outputLeft -= produced;
    }
    else
        produced = EncodeCodePoint(codePoint, nullptr, 0);
    if (produced)
    {
        state.input += consumed;
        state.inputLeft -= consumed;
    }
    return produced;
}

// Shared body of both UTF-8 encoders. Sizes are in bytes, and a null target makes it return the
// size needed. Unpaired surrogates become U+FFFD and are reported as invalid data, but the
// conversion goes on to the end.
size_t EncodeUtf8(const char16_t* input, size_t inputSize, char* target, size_t targetSize, int32_t* errors)
{
    size_t written = 0;
    if (!PassesCommonChecks(input, inputSize, target, targetSize, errors, &written))
        return written;
    char* cursor = target;
    char** output = target ? &cursor : nullptr;
    size_t left = inputSize;
    while (left >= 2)
    {
        char32_t codePoint = *input;
        size_t units = 1;
        if (IsHighSurrogate(codePoint))
        {
            // A high surrogate with no whole unit after it is left for the code below the loop,
            // which writes one replacement for everything that remains.
            if (left < 4)
                break;
            if (IsLowSurrogate(input[1]))
            {
                // Each half carries ten bits: D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 =
                // 0x1F600.
                codePoint = (codePoint - 0xD800) * 0x400 + (input[1] - 0xDC00) + 0x10000;
                units = 2;
            }
            else
            {
                // units stays 1, so the unit after the unpaired high surrogate is examined on its
                // own.
                codePoint = ReplacementCharacter;
                SetError(errors, TextInvalidData);
            }
        }
        else if (IsLowSurrogate(codePoint))
        {
            codePoint = ReplacementCharacter;
            SetError(errors, TextInvalidData);
        }
        // While measuring, targetSize - written can wrap around, which has no effect because
        // EncodeCodePoint ignores the space when there is no output.
        const size_t size = EncodeCodePoint(codePoint, output, targetSize - written);
        if (size == 0)
        {
            // Replaces an earlier TextInvalidData. The returned size covers the whole characters
            // written before the space ran out.
            SetError(errors, TextNotEnoughSpace);
            return written;
        }
        written += size;
        input += units;
        left -= 2 * units;
    }
    // Reached with an odd last byte, a high surrogate at the very end, or both; either way one
    // U+FFFD stands for the rest.
    if (left > 0)
    {
        const size_t size = EncodeCodePoint(ReplacementCharacter, output, targetSize - written);
        if (size == 0)
        {
            SetError(errors, TextNotEnoughSpace);
            return written;
        }
        written += size;
        SetError(errors, TextInvalidData);
    }
    return written;
}

// Shared body of both UTF-16 decoders. Malformed bytes turn into U+FFFD without setting an error,
// so after the common checks only a lack of space is reported.
size_t DecodeToUtf16(const char* input, size_t inputSize, char16_t* target, size_t targetSize,
                     int32_t* errors)
{
    size_t written = 0;
    if (!PassesCommonChecks(input, inputSize, target, targetSize, errors, &written))
        return written;
    size_t left = inputSize;
    while (left > 0)
    {
        char32_t codePoint = 0;
        const size_t consumed = DecodeCodePoint(input, left, &codePoint);
        const size_t size = codePoint > 0xFFFF ? 4 : 2;
        if (target)
        {
            // Tested for the whole character, so a surrogate pair is never split at the end of the
            // target.
            if (size > targetSize - written)
            {
                SetError(errors, TextNotEnoughSpace);
                return written;
            }
            // 0xD7C0 is 0xD800 - 0x40, which takes the 0x10000 offset off within the shifted
            // value. For 0x1F600 the halves are 0xD7C0 + 0x7D = 0xD83D and 0xDC00 + 0x200 =
            // 0xDE00.
            if (size == 4)
            {
                *target++ = static_cast<char16_t>(0xD7C0 + (codePoint >> 10));
                *target++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
            }
            else
                *target++ = static_cast<char16_t>(codePoint);
        }
        written += size;
        input += consumed;
        left -= consumed;
    }
    return written;
}

} // namespace

// Returns the bytes consumed: 0 only for a null or empty input, when codePoint is left untouched,
// and otherwise at least 1. The conversion loops rely on that to make progress.
size_t DecodeCodePoint(const char* input, size_t bytesLeft, char32_t* codePoint)
{
    char32_t ignored = 0;
    char32_t& result = codePoint ? *codePoint : ignored;
    if (!input || bytesLeft == 0)
        return 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input);
    if (bytes[0] < 0x80)
    {
        result = bytes[0];
        return 1;
    }
    const size_t length = SequenceLength[bytes[0]];
    // A stray continuation byte, FE or FF is consumed alone, so decoding resumes at the very next
    // byte.
    if (length == 0 || length == 7)
    {
        result = ReplacementCharacter;
        return 1;
    }
    // Lead bytes F8 to FD take their continuation bytes with them, so the whole run gives a single
    // U+FFFD.
    if (length >= 5)
    {
        result = ReplacementCharacter;
        return SkipLongSequence(bytes, bytesLeft, length);
    }
    return DecodeSequence(bytes, bytesLeft, length, &result);
}

// Returns the encoded size, or 0 when it does not fit, and moves *output past the bytes written.
// Surrogates are not filtered here; EncodeUtf8 replaces unpaired ones before calling.
size_t EncodeCodePoint(char32_t codePoint, char** output, size_t bytesLeft)
{
    if (codePoint > MaxCodePoint)
        codePoint = ReplacementCharacter;
    const size_t size = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    // Measuring comes before the space check, so bytesLeft does not matter without an output.
    if (!output || !*output)
        return size;
    if (size > bytesLeft)
        return 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(*output);
    static constexpr uint8_t LeadMarker[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // Fills from the last byte back, six bits at a time, leaving the lead's payload in codePoint.
    // For U+20AC it stores AC, then 82, and 0xE0 | 0x2 gives the lead E2.
    for (size_t index = size - 1; index > 0; --index)
    {
        bytes[index] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    bytes[0] = static_cast<uint8_t>(LeadMarker[size] | codePoint);
    *output += size;
    return size;
}

size_t EncodeUtf8FromUtf16(const char16_t* input, size_t inputSize, char* target, size_t targetSize,
                           int32_t* errors)
{
    return EncodeUtf8(input, inputSize, target, targetSize, errors);
}

size_t EncodeUtf8FromWide(const char16_t* input, size_t inputSize, char* target, size_t targetSize,
                          int32_t* errors)
{
    // Wide text is char16_t here as well, so it shares the UTF-16 conversion unchanged.
    return EncodeUtf8(input, inputSize, target, targetSize, errors);
}

size_t DecodeUtf8ToUtf16(const char* input, size_t inputSize, char16_t* target, size_t targetSize,
                         int32_t* errors)
{
    return DecodeToUtf16(input, inputSize, target, targetSize, errors);
}

size_t DecodeUtf8ToWide(const char* input, size_t inputSize, char16_t* target, size_t targetSize,
                        int32_t* errors)
{
    return DecodeToUtf16(input, inputSize, target, targetSize, errors);
}

size_t DecodeUtf8ToUtf32(const char* input, size_t inputSize, char32_t* target, size_t targetSize,
                         int32_t* errors)
{
    size_t written = 0;
    if (!PassesCommonChecks(input, inputSize, target, targetSize, errors, &written))
        return written;
    size_t left = inputSize;
    while (left > 0)
    {
        char32_t codePoint = 0;
        const size_t consumed = DecodeCodePoint(input, left, &codePoint);
        if (target)
        {
            // written grows in steps of 4 and never passes targetSize, so the subtraction cannot
            // wrap while there is a target.
            if (targetSize - written < 4)
            {
                SetError(errors, TextNotEnoughSpace);
                return written;
            }
            *target++ = codePoint;
        }
        written += 4;
        input += consumed;
        left -= consumed;
    }
    return written;
}

// Works character by character without looking at neighbours. Malformed bytes come out as U+FFFD
// and set no error, so the result can be longer than the input.
size_t LowerCaseUtf8(const char* input, size_t inputSize, char* target, size_t targetSize, int32_t* errors)
{
    size_t written = 0;
    if (!PassesCommonChecks(input, inputSize, target, targetSize, errors, &written))
        return written;
    CaseMapState state{input, inputSize, target, targetSize, CaseMapKind::Lower};
    while (state.inputLeft > 0)
    {
        const size_t produced = StepCaseMap(state);
        // StepCaseMap yields 0 only for lack of space, as the loop condition guarantees that input
        // is left.
        if (produced == 0)
        {
            SetError(errors, TextNotEnoughSpace);
            return written;
        }
        written += produced;
    }
    return written;
}

uint8_t LookupCategoryFlags(char32_t codePoint)
{
    // The count is tested first because the other two comparisons index the table and subtract 1
    // from the count.
    if (CategoryRecordCount == 0 || codePoint < CategoryRecords[0].first ||
        codePoint > CategoryRecords[CategoryRecordCount - 1].last)
        return 0;
    const CategoryRecord* record = FindCategoryRecord(codePoint);
    return record ? RecordFlags(*record, codePoint) : 0;
}

// Returns a terminated string inside the constant pool, which the caller must not free, or nullptr
// when the code point has no mapping.
const char* LookupCaseMapping(char32_t codePoint)
{
    if (LowerCaseRecordCount == 0 || codePoint < LowerCaseRecords[0].codePoint ||
        codePoint > LowerCaseRecords[LowerCaseRecordCount - 1].codePoint)
        return nullptr;
    const CaseRecord* record = FindCaseRecord(codePoint);
    // Offset 0 means no mapping, and an offset outside the pool is treated the same way, so the
    // returned pointer always starts inside it.
    if (!record || record->offset == 0 || record->offset >= LowerCasePoolSize)
        return nullptr;
    return LowerCasePool + record->offset;
}

} // namespace Tmpl
