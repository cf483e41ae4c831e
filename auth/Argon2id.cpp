/*
 * Encodes and verifies passwords with libsodium's Argon2id, after first turning each password into
 * the hexadecimal HMAC-SHA256 of it under a pepper. Each encoding or verification takes an
 * Argon2idSlot from a process-wide Gate. The Gate counts running and waiting computations under
 * one mutex, and waiters block on a condition variable until a slot is freed. When the queue is
 * full, the request is refused at once and a thread-local flag records the refusal for
 * TakeArgon2idBusy. A thread-local count lets a thread that already holds a slot nest further
 * computations without touching the Gate. The file also checks, parses and builds the textual
 * value form, including a random dummy value with given limits.
 */
#include "VyrOpcUaAuth/auth/Argon2id.h"

#include "auth/Argon2idGate.h"
#include "auth/PasswordEncoding.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Vyr::Auth {

// Binds the library's own bounds to the range that AreValidArgon2idLimits checks; KiB times 1024
// gives the library's byte limits.
static_assert(kArgon2idMinPasses == crypto_pwhash_argon2id_OPSLIMIT_MIN);
static_assert(kArgon2idMaxPasses == crypto_pwhash_argon2id_OPSLIMIT_MAX);
static_assert(kArgon2idMinMemoryKiB * 1024ull == crypto_pwhash_argon2id_MEMLIMIT_MIN);
static_assert(kArgon2idMaxMemoryKiB * 1024ull == crypto_pwhash_argon2id_MEMLIMIT_MAX,
              "the memory range holds for 64-bit systems");
static_assert(kArgon2idInteractiveLimits.passes == crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE);
static_assert(kArgon2idInteractiveLimits.memoryKiB * 1024ull == crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE);

namespace {

char const kPrefix[] = "$argon2id$";
// sizeof counts the terminating NUL, so the prefix is 10 characters.
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
constexpr std::size_t kMacSize = crypto_auth_hmacsha256_BYTES;
// 32 MAC bytes give 64 hex digits.
constexpr std::size_t kHexSize = 2 * kMacSize;

// libsodium set up once for the process; sodium_init() may be called from
// any thread, and the static is initialised once.
bool SodiumReady()
{
    // A failed initialisation is cached as well, so later calls report false without trying again.
    static bool const ready = ::sodium_init() >= 0;
    return ready;
}

// The hexadecimal HMAC of a password, wiped when it goes out of scope.
class PepperedInput
{
public:
    // The pepper is the HMAC key and the password the message; libsodium hashes these 64 hex
    // digits, not the raw password.
    PepperedInput(std::string const& password, std::string const& pepper)
    {
        crypto_auth_hmacsha256_state state;
        unsigned char mac[kMacSize];
        ::crypto_auth_hmacsha256_init(&state, reinterpret_cast<unsigned char const*>(pepper.data()), pepper.size());
        ::crypto_auth_hmacsha256_update(&state, reinterpret_cast<unsigned char const*>(password.data()),
                                        password.size());
        ::crypto_auth_hmacsha256_final(&state, mac);
        ::sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
        ::sodium_memzero(&state, sizeof state);
        ::sodium_memzero(mac, sizeof mac);
    }
    ~PepperedInput() { ::sodium_memzero(hex, sizeof hex); }
    PepperedInput(PepperedInput const&) = delete;
    PepperedInput& operator=(PepperedInput const&) = delete;

    char const* Data() const { return hex; }
    static constexpr std::size_t Size() { return kHexSize; }

private:
    char hex[kHexSize + 1]; // lower-case digits and a NUL byte
};

// Reads `name` and a decimal number of at most 32 bits from the front of
// `text`, and takes both off it; false, with both arguments unchanged, when
// they are not there.
bool TakeNumber(std::string_view& text, std::string_view name, std::uint32_t& number)
{
    if (text.substr(0, name.size()) != name)
        return false;
    std::size_t end = name.size();
    std::uint64_t read = 0;
    // The loop stops once `read` passes UINT32_MAX; it can then be at most 10 * UINT32_MAX + 9,
    // well inside 64 bits. "m=4294967296" overshoots and gives false. Leading zeros are accepted.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && read <= UINT32_MAX)
        read = read * 10 + static_cast<std::uint64_t>(text[end++] - '0');
    // A name with no digit after it, such as "m=,", gives false.
    if (end == name.size() || read > UINT32_MAX)
        return false;
    text.remove_prefix(end);
    number = static_cast<std::uint32_t>(read);
    return true;
}

// The slots of Argon2idSlot.
struct Gate
{
    std::mutex mutex; // guards what follows
    std::condition_variable freed;
    // Read once, at the first use of TheGate; with 8 processors, 8 run at once and 32 may wait.
    std::size_t parallel = Internal::ProcessorCount();
    std::size_t queue = Internal::kArgon2idQueueFactor * Internal::ProcessorCount();
    std::size_t running = 0;
    std::size_t waiting = 0;
    std::size_t highest = 0;
};

Gate& TheGate()
{
    static Gate gate;
    return gate;
}

// Set by a refused Argon2idSlot and read and cleared by TakeArgon2idBusy.
thread_local bool refusedBusy = false;
// The slots that this thread's Argon2idSlot objects hold: one taken from the
// gate, and any nested in it.
thread_local std::size_t heldByThread = 0;

} // namespace

bool AreValidArgon2idLimits(Argon2idLimits limits)
{
    return limits.passes >= kArgon2idMinPasses && limits.passes <= kArgon2idMaxPasses &&
           limits.memoryKiB >= kArgon2idMinMemoryKiB && limits.memoryKiB <= kArgon2idMaxMemoryKiB;
}

bool IsArgon2idValue(std::string const& value)
{
    return value.compare(0, kPrefixSize, kPrefix) == 0;
}

namespace Internal {

std::size_t ProcessorCount()
{
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

void SetArgon2idParallel(std::size_t parallel, std::size_t queue)
{
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> const setting(gate.mutex);
        gate.parallel = parallel;
        gate.queue = queue;
    }
    gate.freed.notify_all();
}

Argon2idSlot::Argon2idSlot()
{
    // A nested slot never touches the Gate; its destructor only lowers heldByThread.
    if (heldByThread != 0) {
        // The thread's computations run one after the other in its slot.
        nested = true;
        taken = true;
        ++heldByThread;
        return;
    }
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> taking(gate.mutex);
    // A parallel bound of 0 means no bound: every request runs at once.
    auto const free = [&gate] { return gate.parallel == 0 || gate.running < gate.parallel; };
    if (!free()) {
        // Only blocked requests count as waiting; a queue of 0 refuses every request that finds
        // the slots full.
        if (gate.waiting >= gate.queue) {
            refusedBusy = true;
            return;
        }
        ++gate.waiting;
        // The predicate guards against spurious wakeups and rechecks after SetArgon2idParallel
        // wakes every waiter.
        gate.freed.wait(taking, free);
        --gate.waiting;
    }
    ++gate.running;
    gate.highest = std::max(gate.highest, gate.running);
    taken = true;
    ++heldByThread;
}

Argon2idSlot::~Argon2idSlot()
{
    if (!taken)
        return;
    --heldByThread;
    if (nested)
        return;
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> const giving(gate.mutex);
        --gate.running;
    }
    // One waiter is woken per freed slot, outside the lock.
    gate.freed.notify_one();
}

bool TakeArgon2idBusy()
{
    // Read and clear in one call, so one refusal is reported once.
    bool const was = refusedBusy;
    refusedBusy = false;
    return was;
}

std::size_t Argon2idHighestConcurrency()
{
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> const reading(gate.mutex);
    return gate.highest;
}

void ResetArgon2idHighestConcurrency()
{
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> const resetting(gate.mutex);
    // Reset to the slots held now rather than to zero, so computations still running stay counted.
    gate.highest = gate.running;
}

std::size_t Argon2idWaiting()
{
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> const reading(gate.mutex);
    return gate.waiting;
}

std::string PepperedPassword(std::string const& password, std::string const& pepper)
{
    PepperedInput const input(password, pepper);
    return std::string(input.Data(), input.Size());
}

bool EncodeArgon2id(std::string const& password, std::string const& pepper, Argon2idLimits limits, std::string& value)
{
    // Limits are checked before a slot is taken, so a request that would be refused holds no slot
    // or queue place.
    if (!AreValidArgon2idLimits(limits) || !SodiumReady())
        return false;
    Argon2idSlot const slot;
    if (!slot.Taken())
        return false;
    PepperedInput const input(password, pepper);
    char encoded[crypto_pwhash_argon2id_STRBYTES];
    if (::crypto_pwhash_argon2id_str(encoded, input.Data(), input.Size(), limits.passes,
                                     static_cast<std::size_t>(limits.memoryKiB) * 1024u) != 0)
        return false;
    // `value` is changed only on success, as NewStoredValue's callers expect.
    value = encoded;
    return true;
}

bool VerifyArgon2id(std::string const& value, std::string const& password, std::string const& pepper)
{
    // libsodium reads the string up to its first NUL byte: a value with one
    // inside would verify by its first part alone.
    if (!IsArgon2idValue(value) || value.find('\0') != std::string::npos || !SodiumReady())
        return false;
    Argon2idSlot const slot;
    if (!slot.Taken())
        return false;
    PepperedInput const input(password, pepper);
    // libsodium returns 0 only when the password matches the value.
    return ::crypto_pwhash_argon2id_str_verify(value.c_str(), input.Data(), input.Size()) == 0;
}

bool IsWellFormedArgon2idValue(std::string const& value)
{
    if (!IsArgon2idValue(value) || value.find('\0') != std::string::npos || !SodiumReady())
        return false;
    // libsodium decodes the whole string to tell whether it needs a new hash,
    // and answers -1 when it cannot decode it.
    return ::crypto_pwhash_argon2id_str_needs_rehash(value.c_str(), kArgon2idInteractiveLimits.passes,
                                                     kArgon2idInteractiveLimits.memoryKiB * std::size_t{1024}) != -1;
}

bool ReadArgon2idLimits(std::string_view value, Argon2idLimits& limits)
{
    if (value.substr(0, kPrefixSize) != kPrefix)
        return false;
    value.remove_prefix(kPrefixSize);
    std::uint32_t version = 0;
    // The version part is optional, but when present it must be followed by '$'.
    if (TakeNumber(value, "v=", version)) {
        if (value.empty() || value[0] != '$')
            return false;
        value.remove_prefix(1);
    }
    Argon2idLimits read = {};
    std::uint32_t lanes = 0;
    if (!TakeNumber(value, "m=", read.memoryKiB) || !TakeNumber(value, ",t=", read.passes) ||
        !TakeNumber(value, ",p=", lanes) || !AreValidArgon2idLimits(read))
        return false;
    // `limits` is changed only when all three numbers are read and the passes and memory lie
    // within range; the lanes number is read but not checked.
    limits = read;
    return true;
}

std::string DummyArgon2idValue(Argon2idLimits limits)
{
    unsigned char salt[crypto_pwhash_argon2id_SALTBYTES];
    unsigned char hash[32];
    // Fresh random salt and hash each call, so each dummy value differs while keeping the shape of
    // a real value with these limits.
    if (SodiumReady()) {
        ::randombytes_buf(salt, sizeof salt);
        ::randombytes_buf(hash, sizeof hash);
    } else {
        ::sodium_memzero(salt, sizeof salt);
        ::sodium_memzero(hash, sizeof hash);
    }
    int const variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    // ENCODED_LEN includes the terminating NUL that sodium_bin2base64 writes.
    char saltText[sodium_base64_ENCODED_LEN(sizeof salt, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    char hashText[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    ::sodium_bin2base64(saltText, sizeof saltText, salt, sizeof salt, variant);
    ::sodium_bin2base64(hashText, sizeof hashText, hash, sizeof hash, variant);
    return std::string(kPrefix) + "v=19$m=" + std::to_string(limits.memoryKiB) + ",t=" + std::to_string(limits.passes) +
           ",p=1$" + saltText + "$" + hashText;
}

} // namespace Internal

} // namespace Vyr::Auth
