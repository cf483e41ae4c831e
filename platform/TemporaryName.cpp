/*
 * Builds a dot-prefixed temporary name from the file's name and six characters picked by random
 * bytes, or by a value from the process ID and a counter.
 */
#include "platform/TemporaryName.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <sys/random.h>
#include <unistd.h>

namespace Vyr {

std::string TemporaryName::Beside(std::string const& name)
{
    static char const kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kRandom = 6;
    // Leaves room for two dots and six characters. Where NAME_MAX is 255, a 300-byte name keeps
    // 247 bytes.
    std::size_t const keep = std::min(name.size(), static_cast<std::size_t>(NAME_MAX) - 2 - kRandom);
    unsigned char random[kRandom] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No random bytes: the exclusive creation still keeps names apart.
        static std::atomic<unsigned> counter{0};
        // The counter makes successive fallback names in one process differ. Shifting by five bits
        // gives each byte different bits.
        unsigned long mixed =
            static_cast<unsigned long>(::getpid()) * 2654435761UL + counter.fetch_add(1, std::memory_order_relaxed) + 1;
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mixed);
            mixed >>= 5;
        }
    }
    std::string result = "." + name.substr(0, keep) + ".";
    for (unsigned char byte : random)
        result.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    return result;
}

} // namespace Vyr
