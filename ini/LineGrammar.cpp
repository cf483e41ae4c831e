/*
 * Out-of-line forms of the line grammar. ParseLine sorts a line into empty, comment, header, key
 * or invalid. FindLineEnd finds its first CR or LF, and LineEndLength measures the line end found
 * there.
 */
#include "ini/LineGrammar.h"

#include <cstring>

namespace Vyr::Ini {

ParsedLine ParseLine(char const* line, std::size_t length)
{
    ParsedLine parsed;
    if (length == 0) {
        parsed.kind = LineKind::Empty;
        return parsed;
    }
    // NUL is tested before the first byte, so ";\0" is Invalid, not a comment.
    if (std::memchr(line, '\0', length) != nullptr)
        return parsed; // Invalid
    if (line[0] == ';') {
        parsed.kind = LineKind::Comment;
        return parsed;
    }
    // "[]" is a header with an empty name. "[" alone fails the length test and falls through to
    // the '=' search.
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
    // Only the first '=' splits, so "a=b=c" has key "a" and value "b=c".
    parsed.value = std::string_view(equals + 1, length - keyLength - 1);
    return parsed;
}

std::size_t FindLineEnd(char const* data, std::size_t from, std::size_t end)
{
    // Two memchr calls, the second bounded by the first's result, beat a loop
    // over the bytes.
    if (from >= end)
        return end;
    void const* const lf = std::memchr(data + from, '\n', end - from);
    std::size_t const lfAt = lf == nullptr ? end : static_cast<std::size_t>(static_cast<char const*>(lf) - data);
    // Searching only up to the first LF means that, in "ab\ncd\r", the CR after it is never
    // scanned, and 2 is returned.
    void const* const cr = std::memchr(data + from, '\r', lfAt - from);
    return cr == nullptr ? lfAt : static_cast<std::size_t>(static_cast<char const*>(cr) - data);
}

std::size_t LineEndLength(char const* data, std::size_t at, std::size_t end, bool& undecided)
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
