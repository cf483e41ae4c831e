#ifndef VYR_INI_LINEGRAMMAR_H
#define VYR_INI_LINEGRAMMAR_H

#include <cstddef>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vyr::Ini {

// The line grammar of INI text, as IniReader.h states it, in the one place
// that both the stream reader and the scan of INI text (ini/IniScan.h) use:
// where a line ends, and what a line without its line end is.

// What a line is, tested in this order; a line with a NUL byte is Invalid,
// whatever else it holds.
enum class LineKind {
    Empty,   // no byte before the line end
    Comment, // first byte ';'
    Header,  // first byte '[' and last byte ']'
    Key,     // holds an '='
    Invalid, // anything else: a structure error
};

// One classified line. The views point into the line that was parsed.
struct ParsedLine
{
    LineKind kind = LineKind::Invalid;
    std::string_view name;  // Header: the bytes between the brackets
    std::string_view key;   // Key: the bytes before the first '='
    std::string_view value; // Key: the bytes after it
};

// Classifies the `length` bytes at `line`, given without their line end.
inline ParsedLine ParseLine(char const* line, std::size_t length);

// What FindLineEnd learns of a line on its way to the line end, so that
// ParseLine need not look at its bytes again.
struct LineFacts
{
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t equals = kNone; // the position of the line's first '=' from its first byte, or kNone
    bool nul = false;           // the line holds a NUL byte
    std::size_t endLength = 0;  // of its line end, 0 for a last line without one (set by the line loops)
};

// The same, for a line whose end FindLineEnd found with `facts`.
inline ParsedLine ParseLine(char const* line, std::size_t length, LineFacts const& facts);

// The position of the first CR or LF in [from, end) of `data`, or `end` when
// there is none.
inline std::size_t FindLineEnd(char const* data, std::size_t from, std::size_t end);

// The same, noting the first '=' and any NUL byte before that position in
// `facts`, in the one look at each byte.
inline std::size_t FindLineEnd(char const* data, std::size_t from, std::size_t end, LineFacts& facts);

// The length of the line end that starts at `at`, a CR or LF before `end`: 2
// for CR LF, 1 for an LF or a CR followed by another byte. A CR that is the
// last byte before `end` counts 1 with `undecided` set: whether it is the
// first half of a CR LF is known only once more text comes, or the text ends
// (then it is a line end of its own). `undecided` is cleared otherwise.
inline std::size_t LineEndLength(char const* data, std::size_t at, std::size_t end, bool& undecided);

// Defined here, in the header, so that both loops inline them: they run once
// per line of a file of a million lines.

inline ParsedLine ParseLine(char const* line, std::size_t length)
{
    LineFacts facts;
    if (length != 0) {
        facts.nul = std::memchr(line, '\0', length) != nullptr;
        if (char const* const equals = static_cast<char const*>(std::memchr(line, '=', length)); equals != nullptr)
            facts.equals = static_cast<std::size_t>(equals - line);
    }
    return ParseLine(line, length, facts);
}

inline ParsedLine ParseLine(char const* line, std::size_t length, LineFacts const& facts)
{
    ParsedLine parsed;
    if (length == 0) {
        parsed.kind = LineKind::Empty;
        return parsed;
    }
    if (facts.nul)
        return parsed; // Invalid
    if (line[0] == ';') {
        parsed.kind = LineKind::Comment;
        return parsed;
    }
    if (length >= 2 && line[0] == '[' && line[length - 1] == ']') {
        parsed.kind = LineKind::Header;
        parsed.name = std::string_view(line + 1, length - 2);
        return parsed;
    }
    if (facts.equals == LineFacts::kNone)
        return parsed; // Invalid
    parsed.kind = LineKind::Key;
    parsed.key = std::string_view(line, facts.equals);
    parsed.value = std::string_view(line + facts.equals + 1, length - facts.equals - 1);
    return parsed;
}

inline std::size_t FindLineEnd(char const* data, std::size_t from, std::size_t end, LineFacts& facts)
{
    facts.equals = LineFacts::kNone;
    facts.nul = false;
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen bytes at a time: where a CR or LF, an '=' or a NUL stands.
    __m128i const lf = _mm_set1_epi8('\n');
    __m128i const cr = _mm_set1_epi8('\r');
    __m128i const equals = _mm_set1_epi8('=');
    __m128i const zero = _mm_setzero_si128();
    for (; at < end && end - at >= 16; at += 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + at));
        __m128i const isLf = _mm_cmpeq_epi8(bytes, lf);
        __m128i const isCr = _mm_cmpeq_epi8(bytes, cr);
        __m128i const isEquals = _mm_cmpeq_epi8(bytes, equals);
        __m128i const isNul = _mm_cmpeq_epi8(bytes, zero);
        // Most stretches of a line hold none of them.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isLf, isCr), _mm_or_si128(isEquals, isNul))) == 0)
            continue;
        unsigned const stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isLf, isCr)));
        // The bytes before the first stop, or all sixteen.
        unsigned const before = stops == 0 ? 0xFFFFu : (1u << __builtin_ctz(stops)) - 1u;
        unsigned const eq = static_cast<unsigned>(_mm_movemask_epi8(isEquals)) & before;
        if (facts.equals == LineFacts::kNone && eq != 0)
            facts.equals = at - from + static_cast<std::size_t>(__builtin_ctz(eq));
        if ((static_cast<unsigned>(_mm_movemask_epi8(isNul)) & before) != 0)
            facts.nul = true;
        if (stops != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(stops));
    }
#endif
    for (; at < end; ++at) {
        char const byte = data[at];
        if (byte == '\n' || byte == '\r')
            return at;
        if (byte == '=' && facts.equals == LineFacts::kNone)
            facts.equals = at - from;
        else if (byte == '\0')
            facts.nul = true;
    }
    return end;
}

inline std::size_t FindLineEnd(char const* data, std::size_t from, std::size_t end)
{
    // Two memchr calls, the second bounded by the first's result, beat a loop
    // over the bytes.
    if (from >= end)
        return end;
    void const* const lf = std::memchr(data + from, '\n', end - from);
    std::size_t const lfAt = lf == nullptr ? end : static_cast<std::size_t>(static_cast<char const*>(lf) - data);
    void const* const cr = std::memchr(data + from, '\r', lfAt - from);
    return cr == nullptr ? lfAt : static_cast<std::size_t>(static_cast<char const*>(cr) - data);
}

inline std::size_t LineEndLength(char const* data, std::size_t at, std::size_t end, bool& undecided)
{
    undecided = false;
    if (data[at] != '\r')
        return 1;
    if (at + 1 == end) {
        undecided = true;
        return 1;
    }
    return data[at + 1] == '\n' ? 2 : 1;
}

} // namespace Vyr::Ini

#endif
