#ifndef VYR_INI_LINEGRAMMAR_H
#define VYR_INI_LINEGRAMMAR_H

#include <cstddef>
#include <cstring>
#include <string_view>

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

// The position of the first CR or LF in [from, end) of `data`, or `end` when
// there is none.
inline std::size_t FindLineEnd(char const* data, std::size_t from, std::size_t end);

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
    ParsedLine parsed;
    if (length == 0) {
        parsed.kind = LineKind::Empty;
        return parsed;
    }
    if (std::memchr(line, '\0', length) != nullptr)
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
    char const* const equals = static_cast<char const*>(std::memchr(line, '=', length));
    if (equals == nullptr)
        return parsed; // Invalid
    std::size_t const keyLength = static_cast<std::size_t>(equals - line);
    parsed.kind = LineKind::Key;
    parsed.key = std::string_view(line, keyLength);
    parsed.value = std::string_view(equals + 1, length - keyLength - 1);
    return parsed;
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
