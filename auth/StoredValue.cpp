/*
 * Splits a user's stored credential value into a lock mark, a settings block of flag letters and
 * an escaped description, and the encoded password, and builds such a value again.
 * ParseStoredValue never fails. When a block does not parse, it marks the result unreadable and
 * keeps the raw block text so that the block can be written back unchanged. ComposeStoredValue
 * writes what ParseStoredValue reads, and WithPassword and WithLock change one part of a value
 * while keeping the other bytes as stored. IsValidConfiguration and IsAcceptedDescription are the
 * checks a parsed block must pass and that callers of ComposeStoredValue must meet.
 */
#include "auth/StoredValue.h"

#include <cstddef>
#include <cstdint>

namespace Vyr::Auth::Internal {

namespace {

// One settings letter and the configuration bit it stands for.
struct Flag
{
    char letter;
    UserConfiguration bit;
};

// In the order in which they are written.
constexpr Flag kFlags[] = {
    {'N', UserNoDelete},
    {'C', UserNoChangeByUser},
    {'M', UserMustChangePassword},
};

// ComposeStoredValue escapes every '}' in a description, so the first '}' after a '{' closes the
// block.
constexpr char kBlockStart = '{';
constexpr char kBlockEnd = '}';
constexpr char kDescriptionStart = ':';

// Both letter cases are accepted, so "%7d" and "%7D" decode alike.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes the description as stored; false on a '%' without two hex digits.
bool DecodeDescription(std::string_view stored, std::string& description)
{
    description.clear();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != '%') {
            description.push_back(stored[i]);
            continue;
        }
        // A '%' needs two more characters: "%4" has size 2, and at i = 0 the test 2 >= 2 refuses
        // it.
        if (i + 2 >= stored.size())
            return false;
        int const high = HexDigit(stored[i + 1]);
        int const low = HexDigit(stored[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // For "%7D" this gives 7 * 16 + 13 = 125, the '}'; adding 2 to i skips both digits.
        description.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// Parses the inside of a settings block, between its braces.
bool ParseBlock(std::string_view inside, StoredValue& parsed)
{
    // Only the first ':' separates the flags from the description, so any later ':' belongs to the
    // description, which ComposeStoredValue writes unescaped.
    std::size_t const colon = inside.find(kDescriptionStart);
    std::string_view const flags = inside.substr(0, colon);
    for (char const letter : flags) {
        UserConfiguration bit = 0;
        for (Flag const& flag : kFlags) {
            if (flag.letter == letter)
                bit = flag.bit;
        }
        // An unknown letter leaves bit at 0, and a repeated letter finds its bit already set;
        // either refuses the block.
        if (bit == 0 || (parsed.configuration & bit) != 0)
            return false;
        parsed.configuration |= bit;
    }
    // The check runs on the decoded text, so an escape such as "%0A" cannot bring in a control
    // character.
    if (colon != std::string_view::npos && (!DecodeDescription(inside.substr(colon + 1), parsed.description) ||
                                            !IsAcceptedDescription(parsed.description)))
        return false;
    // This also checks UserDisabled, set from the '!' before the block was parsed.
    return IsValidConfiguration(parsed.configuration);
}

// The length of the UTF-8 sequence that starts `text` at `at` and the code
// point it encodes, or 0 when none does (a bad lead or continuation byte, an
// overlong form, a surrogate, a code point beyond U+10FFFF).
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& codePoint)
{
    // The cast makes bytes above 0x7F compare as 0x80 to 0xFF instead of as negative chars.
    auto const byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only encode code points below 0x80, and leads above 0xF4 only code
    // points beyond U+10FFFF, so they fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // For C3 A9, the lead gives 0x03 and the continuation gives (0x03 << 6) | 0x29 = 0xE9,
        // which is at least 0x80.
        codePoint = codePoint << 6 | (byte(at + i) & 0x3F);
    }
    // `least` refuses overlong forms: E0 80 80 builds 0, which is below 0x800.
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool IsValidConfiguration(UserConfiguration configuration)
{
    // For example, UserMustChangePassword | UserNoChangeByUser is refused, while either bit on its
    // own passes.
    return (configuration & ~kKnownUserConfiguration) == 0 &&
           (configuration & (UserMustChangePassword | UserNoChangeByUser)) !=
               (UserMustChangePassword | UserNoChangeByUser);
}

bool IsAcceptedDescription(std::string_view description)
{
    // The limit counts bytes, not code points, and is checked before the UTF-8 walk.
    if (description.size() > kMostDescriptionBytes)
        return false;
    for (std::size_t at = 0; at < description.size();) {
        std::uint32_t codePoint = 0;
        std::size_t const length = Utf8Sequence(description, at, codePoint);
        if (length == 0 || codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F))
            return false;
        at += length;
    }
    return true;
}

StoredValue ParseStoredValue(std::string_view value)
{
    StoredValue parsed;
    std::size_t at = 0;
    if (IsLockedValue(value)) {
        parsed.configuration |= UserDisabled;
        at = 1;
    }
    if (at < value.size() && value[at] == kBlockStart) {
        // The search starts at the '{' and stops at the first '}'.
        std::size_t const end = value.find(kBlockEnd, at);
        if (end == std::string_view::npos) {
            // Everything that follows belongs to a block never closed.
            parsed.readable = false;
            parsed.block = value.substr(at);
            // This is an empty view at the end of `value`, so `password` still points into it and
            // WithPassword's length arithmetic holds.
            parsed.password = value.substr(value.size());
            return parsed;
        }
        parsed.block = value.substr(at, end + 1 - at);
        // Here the configuration holds at most UserDisabled. It is restored because ParseBlock may
        // have set flag bits before it failed.
        UserConfiguration const disabled = parsed.configuration;
        if (!ParseBlock(value.substr(at + 1, end - at - 1), parsed)) {
            parsed.readable = false;
            parsed.configuration = disabled;
            parsed.description.clear();
        }
        at = end + 1;
    }
    parsed.password = value.substr(at);
    return parsed;
}

std::string ComposeStoredValue(UserConfiguration configuration, std::string_view description, std::string_view password)
{
    std::string value;
    if (configuration & UserDisabled)
        value.push_back(kLockMark);
    std::string flags;
    for (Flag const& flag : kFlags) {
        if (configuration & flag.bit)
            flags.push_back(flag.letter);
    }
    // A password that starts as a lock or a block would read as one: an
    // empty block before it keeps it the password.
    bool const guarded = !password.empty() && (password[0] == kLockMark || password[0] == kBlockStart);
    // Without flags, a description or a guard, no block is written. For the password "{x", the
    // guarded output is "{}{x", and parsing it gives the empty block "{}" and the password "{x".
    if (!flags.empty() || !description.empty() || guarded) {
        value.push_back(kBlockStart);
        value += flags;
        if (!description.empty()) {
            value.push_back(kDescriptionStart);
            for (char const c : description) {
                // Only '%' and '}' are escaped; DecodeDescription reverses both.
                if (c == '%')
                    value += "%25";
                else if (c == kBlockEnd)
                    value += "%7D";
                else
                    value.push_back(c);
            }
        }
        value.push_back(kBlockEnd);
    }
    value.append(password.data(), password.size());
    return value;
}

std::string WithPassword(std::string_view value, std::string_view password)
{
    StoredValue const parsed = ParseStoredValue(value);
    // Only the parsed password's length is cut from the end, so the lock and the block bytes stay
    // verbatim even when the block is unreadable.
    std::string changed(value.substr(0, value.size() - parsed.password.size()));
    changed.append(password.data(), password.size());
    return changed;
}

std::string WithLock(std::string_view value, bool locked)
{
    // Any existing mark is stripped first, so setting or clearing the lock twice gives the same
    // value.
    std::string_view const rest = value.substr(IsLockedValue(value) ? 1 : 0);
    return locked ? kLockMark + std::string(rest) : std::string(rest);
}

} // namespace Vyr::Auth::Internal
