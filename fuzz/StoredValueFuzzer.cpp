// Any stored value taken apart and put together again: a readable value
// composes back to the same settings, description and password, and a value
// whose block does not parse keeps that block through a change of its
// password or its lock, as the saves of such a user must (a block never
// closed takes the new password in, and stays unreadable).

#include "FuzzSupport.h"

#include "auth/StoredValue.h"

#include <string>
#include <string_view>

using namespace Vyr::Auth;
using namespace Vyr::Auth::Internal;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const value(reinterpret_cast<char const*>(data), size);
    StoredValue const parsed = ParseStoredValue(value);
    FUZZ_CHECK(value.size() >= parsed.password.size() &&
                   value.substr(value.size() - parsed.password.size()) == parsed.password,
               "the password is the value's end");
    if (parsed.readable) {
        FUZZ_CHECK(IsValidConfiguration(parsed.configuration), "a readable configuration is valid");
        FUZZ_CHECK(IsAcceptedDescription(parsed.description), "a readable description is accepted");
        std::string const composed = ComposeStoredValue(parsed.configuration, parsed.description, parsed.password);
        StoredValue const again = ParseStoredValue(composed);
        FUZZ_CHECK(again.readable && again.configuration == parsed.configuration &&
                       again.description == parsed.description && again.password == parsed.password,
                   "a composed value reads back");
    }
    std::string const changed = WithPassword(value, "NEW");
    StoredValue const after = ParseStoredValue(changed);
    if (!parsed.block.empty() && parsed.block.back() != '}') {
        // A block never closed takes in whatever follows, a new password too:
        // the user stays one whose settings do not read.
        FUZZ_CHECK(!after.readable, "a block never closed stays unreadable");
    } else {
        FUZZ_CHECK(after.readable == parsed.readable && after.block == parsed.block && after.password == "NEW",
                   "a new password keeps the lock and the block");
    }
    // A value that starts with two '!' stays locked when one goes.
    for (bool const locked : {false, true}) {
        if (!locked && value.substr(0, 2) == "!!")
            continue;
        std::string const lockedValue = WithLock(value, locked);
        StoredValue const relocked = ParseStoredValue(lockedValue);
        FUZZ_CHECK(((relocked.configuration & UserDisabled) != 0) == locked && relocked.block == parsed.block,
                   "the lock alone changes");
    }
    return 0;
}
