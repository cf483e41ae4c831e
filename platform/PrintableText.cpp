/*
 * Escapes bytes for logs. AppendEscaped renders one byte. QuoteForLog escapes the whole value
 * first and, only when that is too long, rebuilds it escape by escape within the room the cut mark
 * leaves. EscapeControlBytes rewrites only control bytes, as lower-case hex.
 */
#include "platform/PrintableText.h"

#include <cstdio>

namespace Vyr {

namespace {

bool IsControlByte(char byte)
{
    auto const value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F;
}

// Appends the escaped form of the byte `c` to `quoted`.
void AppendEscaped(std::string& quoted, char c)
{
    auto const byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
        quoted += '\\';
        quoted += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        quoted += escaped;
    } else {
        quoted += c;
    }
}

} // namespace

std::string QuoteForLog(std::string_view value, std::size_t limit)
{
    static char const kCutMark[] = "\\...";
    std::string quoted = "\"";
    for (char const c : value)
        AppendEscaped(quoted, c);
    // The opening quote is not counted. With the default npos limit, every value returns here.
    if (quoted.size() - 1 <= limit)
        return quoted + "\"";
    // Whole escapes only, and room for the mark.
    std::size_t const room = limit < sizeof kCutMark - 1 ? 0 : limit - (sizeof kCutMark - 1);
    quoted = "\"";
    std::string piece;
    for (char const c : value) {
        piece.clear();
        AppendEscaped(piece, c);
        if (quoted.size() - 1 + piece.size() > room)
            break;
        quoted += piece;
    }
    return quoted + kCutMark + "\"";
}

std::string EscapeControlBytes(std::string_view text)
{
    static char const kHexDigits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char const byte : text) {
        if (!IsControlByte(byte)) {
            escaped += byte;
            continue;
        }
        auto const value = static_cast<unsigned char>(byte);
        escaped += "\\x";
        // The high nibble and then the low one index the digits, so 0x7F becomes \x7f.
        escaped += kHexDigits[value >> 4];
        escaped += kHexDigits[value & 0x0F];
    }
    return escaped;
}

} // namespace Vyr
