#ifndef VYR_AUTH_LOGINGUARD_H
#define VYR_AUTH_LOGINGUARD_H

#include "VyrOpcUaAuth/auth/ServerConfig.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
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
class LoginGuard
{
public:
    static constexpr std::chrono::milliseconds kFirstDelay{100};
    static constexpr std::chrono::milliseconds kLongestDelay{5000};
    static constexpr std::chrono::seconds kNameFailureWindow{300};

    explicit LoginGuard(LoginGuardSettings const& settings, GuardClock& clock = SteadyGuardClock());
    LoginGuard(LoginGuard const&) = delete;
    LoginGuard& operator=(LoginGuard const&) = delete;

    // Takes new settings; the table is kept (cut to a smaller bound).
    void Configure(LoginGuardSettings const& settings);

    // Before a check: false when `client` is locked out (no check follows);
    // otherwise true, after a sleep of the delay that `user` has earned.
    bool Admit(std::string const& client, std::string const& user);
    // After a check.
    void Failed(std::string const& client, std::string const& user);
    void Succeeded(std::string const& client, std::string const& user);

    // The delay that the next check of `user` would sleep.
    std::chrono::milliseconds DelayFor(std::string const& user);
    // How many clients and names the table holds.
    std::size_t Size();

private:
    struct Entry
    {
        std::string key; // 'c' or 'u' and a hash of the client key or user name
        std::uint32_t failures = 0;
        GuardClock::TimePoint lastFailure;
        GuardClock::TimePoint lockedUntil;
        bool locked = false;
    };

    Entry* Find(std::string const& key);
    void CountFailure(std::string const& key, std::chrono::seconds window, bool lockOut, GuardClock::TimePoint now);
    void Forget(std::string const& key);
    std::chrono::milliseconds NameDelay(Entry const* name, GuardClock::TimePoint now) const;
    void Trim();

    GuardClock& clock;
    std::mutex mutex; // guards what follows
    LoginGuardSettings settings;
    std::list<Entry> entries; // the most recent failure first
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
};

} // namespace Vyr::Auth

#endif
