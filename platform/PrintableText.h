#ifndef VYR_PLATFORM_PRINTABLETEXT_H
#define VYR_PLATFORM_PRINTABLETEXT_H

#include <string>
#include <string_view>

namespace Vyr {

// Whether `text` holds a control byte: one below 0x20, or 0x7F (DEL). Such a
// byte, printed raw, can drive a terminal (an escape sequence) or forge a
// line of a log.
bool HasControlByte(std::string_view text);

// `text` with every control byte written as "\x" and two lower-case hex
// digits ("\x1b" for ESC, "\x09" for TAB); every other byte, '\' and bytes
// from 0x80 on included, stays as it is. A text without control bytes comes
// back unchanged, so that it prints exactly as it would raw.
std::string EscapeControlBytes(std::string_view text);

} // namespace Vyr

#endif
