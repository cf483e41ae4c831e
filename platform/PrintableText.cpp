#include "platform/PrintableText.h"

namespace Vyr {

namespace {

bool IsControlByte(char byte)
{
    auto const value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F;
}

} // namespace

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
        escaped += kHexDigits[value >> 4];
        escaped += kHexDigits[value & 0x0F];
    }
    return escaped;
}

} // namespace Vyr
