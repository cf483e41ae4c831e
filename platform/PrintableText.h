#ifndef VYR_PLATFORM_PRINTABLETEXT_H
#define VYR_PLATFORM_PRINTABLETEXT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Vyr {

namespace PrintableTextDetail {

// Nonzero exactly when one of the eight bytes of `word` is a control byte.
// Subtracting 0x20 from each byte sets the high bit of a byte below 0x20; a
// borrow sets it in another byte only above such a byte, and bytes from 0x80
// on are masked out by ~word. word ^ 0x7F is zero in a DEL byte, which the
// same test with 0x01 finds.
inline std::uint64_t ControlByteMask(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    std::uint64_t const del = word ^ (kOnes * 0x7F);
    return (((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del)) & kHigh;
}

inline std::uint64_t Load64(char const* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline std::uint64_t Load32(char const* bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

} // namespace PrintableTextDetail

// Whether `text` holds a control byte: one below 0x20, or 0x7F (DEL). Such a
// byte, printed raw, can drive a terminal (an escape sequence) or forge a
// line of a log.
// The listing asks this of every name, so it is inline and looks at eight
// bytes at a time: the last eight and every whole eight before them (which
// may overlap), or the first and last four of a shorter text.
inline bool HasControlByte(std::string_view text)
{
    using namespace PrintableTextDetail;
    char const* const data = text.data();
    std::size_t const size = text.size();
    if (size >= 8) {
        std::uint64_t found = ControlByteMask(Load64(data + size - 8));
        for (std::size_t at = 0; at + 8 < size; at += 8)
            found |= ControlByteMask(Load64(data + at));
        return found != 0;
    }
    if (size >= 4)
        return ControlByteMask(Load32(data) | Load32(data + size - 4) << 32) != 0;
    for (std::size_t at = 0; at < size; ++at) {
        auto const value = static_cast<unsigned char>(data[at]);
        if (value < 0x20 || value == 0x7F)
            return true;
    }
    return false;
}

// `text` with every control byte written as "\x" and two lower-case hex
// digits ("\x1b" for ESC, "\x09" for TAB); every other byte, '\' and bytes
// from 0x80 on included, stays as it is. A text without control bytes comes
// back unchanged, so that it prints exactly as it would raw.
std::string EscapeControlBytes(std::string_view text);

// `value` as a quoted field of a log record ("key=" followed by it), so that a
// record stays one line and no value can pose as another field: '"' and '\'
// get a '\' before them, and every byte that is not printable ASCII
// (control bytes, DEL, bytes from 0x80 on) is written as \xHH. At most
// `limit` bytes stand between the quotes: a longer value is cut after a whole
// escape and ends in the mark \... before its closing quote (read escape by
// escape, \. is the mark alone).
std::string QuoteForLog(std::string_view value, std::size_t limit = std::string::npos);

} // namespace Vyr

#endif
