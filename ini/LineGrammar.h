#ifndef VYR_INI_LINEGRAMMAR_H
#define VYR_INI_LINEGRAMMAR_H

#include <cstddef>
#include <string_view>

namespace Vyr::Ini {

// The line grammar of INI text, as IniReader.h states it, in the one place
// that both the stream reader and the one-pass load use: where a line ends,
// and what a line without its line end is.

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
ParsedLine ParseLine(char const* line, std::size_t length);

// The position of the first CR or LF in [from, end) of `data`, or `end` when
// there is none.
std::size_t FindLineEnd(char const* data, std::size_t from, std::size_t end);

// The length of the line end that starts at `at`, a CR or LF before `end`: 2
// for CR LF, 1 for an LF or a CR followed by another byte. A CR that is the
// last byte before `end` counts 1 with `undecided` set: whether it is the
// first half of a CR LF is known only once more text comes, or the text ends
// (then it is a line end of its own). `undecided` is cleared otherwise.
std::size_t LineEndLength(char const* data, std::size_t at, std::size_t end, bool& undecided);

} // namespace Vyr::Ini

#endif
