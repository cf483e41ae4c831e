#ifndef VYR_AUTH_LOGINGUARD_H
#define VYR_AUTH_LOGINGUARD_H

#include "VyrOpcUaAuth/auth/ServerConfig.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace Vyr::Auth {

// Time as the login guard sees it: a steady clock and a sleep by default;
// tests give a clock of their own, whose sleep moves its time on.
class GuardClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~GuardClock() = default;
    virtual TimePoint Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and std::this_thread::sleep_for.
GuardClock& SteadyGuardClock();

// Holds off a network client that guesses passwords, for a server's checks of
// logins (vyr_auth_check_client_login):
//  - A client (an opaque key the server gives: the ApplicationUri of a
//    secured channel, or the peer's address) whose failed logins reach
//    failureLimit is locked out for lockoutSeconds: its checks are refused
//    at once, without a check of the password. Failures are counted while
//    each comes within lockoutSeconds of the one before; a success clears
//    the count, and so does the end of a lockout.
//  - A user name whose failed logins, from any clients, reach failureLimit
//    is checked after a delay: 100 ms at the limit, doubled with each
//    further failure, at most 5 s. Its failures are counted while each comes
//    within kNameFailureWindow of the one before; a success clears the
//    count. A name is never locked: its right password from a client that is
//    not locked out still logs in, after the delay.
//  - Clients and names share one table of at most trackedEntries entries;
//    when it is full, a new failure evicts the entry that failed least
//    recently. Varying the key evicts entries; it never grows the table.
// failureLimit 0 turns both off; lockoutSeconds 0 the lockout alone;
// trackedEntries 0 keeps nothing, which turns both off too.
// Thread-safe: any number of threads may check at once.
//
// A check whose client and name the table does not hold costs little: the
// table's keys are a keyed SipHash (128 bits, its key drawn for each guard)
// of the client key and of the name, computed once a check (a Login) and
// only when the table holds anything; an empty table is seen without the
// lock; nothing is allocated unless a failure adds an entry.
class LoginGuard
{
    // An entry's key: the kind and the hash of the client key or name, so
    // that an entry has the same small size whatever the bytes it stands for.
    struct EntryKey
    {
        std::uint64_t hash[2];
        char kind; // 'c' a client, 'u' a user name

        bool operator==(EntryKey const& other) const
        {
            return hash[0] == other.hash[0] && hash[1] == other.hash[1] && kind == other.kind;
        }
    };
    struct EntryKeyHash
    {
        // The hash is keyed with a secret already: no one chooses keys that
        // fall into one bucket.
        std::size_t operator()(EntryKey const& key) const { return static_cast<std::size_t>(key.hash[0]); }
    };

public:
    static constexpr std::chrono::milliseconds kFirstDelay{100};
    static constexpr std::chrono::milliseconds kLongestDelay{5000};
    static constexpr std::chrono::seconds kNameFailureWindow{300};

    // One check's client key and user name, for Admit and then Failed or
    // Succeeded: their keys are computed once, when first needed. The bytes
    // must outlive it.
    class Login
    {
    public:
        Login(std::string_view client_, std::string_view user_) : client(client_), user(user_) {}

    private:
        friend class LoginGuard;
        std::string_view client;
        std::string_view user;
        bool hashed = false;
        EntryKey clientKey{};
        EntryKey nameKey{};
    };

    explicit LoginGuard(LoginGuardSettings const& settings, GuardClock& clock = SteadyGuardClock());
    LoginGuard(LoginGuard const&) = delete;
    LoginGuard& operator=(LoginGuard const&) = delete;

    // Takes new settings; the table is kept (cut to a smaller bound).
    void Configure(LoginGuardSettings const& settings);

    // Before a check: false when `client` is locked out (no check follows);
    // otherwise true, after a sleep of the delay that `user` has earned.
    bool Admit(Login& login);
    // After a check.
    void Failed(Login& login);
    void Succeeded(Login& login);

    // The same for a client and name checked once.
    bool Admit(std::string_view client, std::string_view user);
    void Failed(std::string_view client, std::string_view user);
    void Succeeded(std::string_view client, std::string_view user);

    // The delay that the next check of `user` would sleep.
    std::chrono::milliseconds DelayFor(std::string_view user);
    // How many clients and names the table holds.
    std::size_t Size();

private:
    struct Entry
    {
        EntryKey key;
        std::uint32_t failures = 0;
        GuardClock::TimePoint lastFailure;
        GuardClock::TimePoint lockedUntil;
        bool locked = false;
    };

    EntryKey KeyOf(char kind, std::string_view bytes) const;
    void Hash(Login& login) const;
    Entry* Find(EntryKey const& key);
    void CountFailure(EntryKey const& key, std::chrono::seconds window, bool lockOut, GuardClock::TimePoint now);
    void Forget(EntryKey const& key);
    std::chrono::milliseconds NameDelay(Entry const* name, GuardClock::TimePoint now) const;
    void Trim();
    void Counted() { held.store(entries.size(), std::memory_order_release); }

    GuardClock& clock;
    unsigned char hashKey[16]; // crypto_shorthash_siphashx24_KEYBYTES, drawn at construction
    // entries.size(), read without the lock: a check finds an empty table
    // without taking it. Written under the lock.
    std::atomic<std::size_t> held{0};
    std::mutex mutex; // guards what follows
    LoginGuardSettings settings;
    std::list<Entry> entries; // the most recent failure first
    std::unordered_map<EntryKey, std::list<Entry>::iterator, EntryKeyHash> index;
};

} // namespace Vyr::Auth

#endif
