/*
 * Throttles logins per client and per user name. Each client and each name is keyed by a keyed
 * SipHash of its bytes. Failures are counted in a bounded table: a list ordered from most to least
 * recent, plus an index map pointing into it, with every table access under `mutex`. A client that
 * reaches failureLimit within the lockout window is refused until the window ends, while a name
 * past the limit only delays each check by a doubling amount. Callers use Admit before checking
 * credentials, then Failed or Succeeded, and a Login caches its hashes across these calls.
 */
#include "auth/LoginGuard.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace Vyr::Auth {

namespace {

// Steady time is used so that changes to the wall clock cannot shorten or stretch a lockout.
class SteadyClock : public GuardClock
{
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

GuardClock& SteadyGuardClock()
{
    static SteadyClock clock;
    return clock;
}

LoginGuard::LoginGuard(LoginGuardSettings const& settings_, GuardClock& clock_) : clock(clock_), settings(settings_)
{
    static_assert(sizeof hashKey == crypto_shorthash_siphashx24_KEYBYTES);
    // The hash's key is drawn for the guard: no one chooses client keys or
    // names that collide.
    std::memset(hashKey, 0, sizeof hashKey);
    // Random bytes are drawn only when sodium_init returns 0 or 1.
    if (::sodium_init() >= 0)
        ::randombytes_buf(hashKey, sizeof hashKey);
}

void LoginGuard::Configure(LoginGuardSettings const& settings_)
{
    std::lock_guard<std::mutex> const guarding(mutex);
    settings = settings_;
    // A smaller trackedEntries evicts the least recent entries immediately.
    Trim();
}

LoginGuard::EntryKey LoginGuard::KeyOf(char kind, std::string_view bytes) const
{
    EntryKey key{};
    static_assert(sizeof key.hash == crypto_shorthash_siphashx24_BYTES);
    ::crypto_shorthash_siphashx24(reinterpret_cast<unsigned char*>(key.hash),
                                  reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), hashKey);
    // The kind byte ('c' or 'u') keeps a client and a user name with identical bytes as distinct
    // keys.
    key.kind = kind;
    return key;
}

void LoginGuard::Hash(Login& login) const
{
    // Hashing happens once per Login, so Admit followed by Failed or Succeeded reuses the same
    // keys.
    if (login.hashed)
        return;
    login.clientKey = KeyOf('c', login.client);
    login.nameKey = KeyOf('u', login.user);
    login.hashed = true;
}

bool LoginGuard::Admit(Login& login)
{
    // Nothing held: no lockout and no delay, seen without the lock. An entry
    // added meanwhile comes from a failure that this check may come before.
    if (held.load(std::memory_order_acquire) == 0)
        return true;
    Hash(login);
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> const guarding(mutex);
        GuardClock::TimePoint const now = clock.Now();
        // A lock that has expired, or that current settings no longer allow, is cleared together
        // with its count, so the client starts fresh.
        if (Entry* const entry = Find(login.clientKey); entry != nullptr && entry->locked) {
            if (now < entry->lockedUntil && settings.failureLimit != 0 && settings.lockoutSeconds != 0)
                return false;
            entry->locked = false;
            entry->failures = 0;
        }
        delay = NameDelay(Find(login.nameKey), now);
    }
    // The delay is slept without the lock: other checks go on meanwhile.
    if (delay.count() > 0)
        clock.Sleep(delay);
    return true;
}

void LoginGuard::Failed(Login& login)
{
    Hash(login);
    std::lock_guard<std::mutex> const guarding(mutex);
    // With failureLimit 0 counting is off; with trackedEntries 0 the table has no room.
    if (settings.failureLimit == 0 || settings.trackedEntries == 0)
        return;
    GuardClock::TimePoint const now = clock.Now();
    // With lockoutSeconds 0 only names are counted, so names are delayed but clients are never
    // locked.
    if (settings.lockoutSeconds != 0)
        CountFailure(login.clientKey, std::chrono::seconds(settings.lockoutSeconds), true, now);
    CountFailure(login.nameKey, kNameFailureWindow, false, now);
    Counted();
}

void LoginGuard::Succeeded(Login& login)
{
    if (held.load(std::memory_order_acquire) == 0)
        return;
    Hash(login);
    std::lock_guard<std::mutex> const guarding(mutex);
    // A success removes both entries, which ends the name delay and the client's failure count.
    Forget(login.clientKey);
    Forget(login.nameKey);
    Counted();
}

bool LoginGuard::Admit(std::string_view client, std::string_view user)
{
    Login login(client, user);
    return Admit(login);
}

void LoginGuard::Failed(std::string_view client, std::string_view user)
{
    Login login(client, user);
    Failed(login);
}

void LoginGuard::Succeeded(std::string_view client, std::string_view user)
{
    Login login(client, user);
    Succeeded(login);
}

std::chrono::milliseconds LoginGuard::DelayFor(std::string_view user)
{
    EntryKey const key = KeyOf('u', user);
    std::lock_guard<std::mutex> const guarding(mutex);
    return NameDelay(Find(key), clock.Now());
}

std::size_t LoginGuard::Size()
{
    std::lock_guard<std::mutex> const guarding(mutex);
    return entries.size();
}

LoginGuard::Entry* LoginGuard::Find(EntryKey const& key)
{
    auto const found = index.find(key);
    // The pointer is to a list node, which stays valid through splice and push_front until that
    // entry is erased.
    return found == index.end() ? nullptr : &*found->second;
}

void LoginGuard::CountFailure(EntryKey const& key, std::chrono::seconds window, bool lockOut, GuardClock::TimePoint now)
{
    auto found = index.find(key);
    if (found == index.end()) {
        // Room first, so that the table never holds more than its bound.
        while (entries.size() >= settings.trackedEntries) {
            index.erase(entries.back().key);
            entries.pop_back();
        }
        entries.push_front(Entry{key, 0, now, now, false});
        found = index.emplace(key, entries.begin()).first;
    } else {
        // Splicing moves the node to the front without invalidating the iterator stored in the
        // index.
        entries.splice(entries.begin(), entries, found->second);
    }
    Entry& entry = *found->second;
    if (entry.locked)
        return; // a locked-out client's checks are not made, so none fails
    // An old run expires: with a 60 s window, a failure 61 s after the last one counts as the
    // first.
    if (entry.failures != 0 && now - entry.lastFailure > window)
        entry.failures = 0;
    // The count saturates instead of wrapping.
    if (entry.failures < UINT32_MAX)
        ++entry.failures;
    entry.lastFailure = now;
    // With failureLimit 5, the fifth failure within the window locks the client until now plus
    // window and resets its count.
    if (lockOut && entry.failures >= settings.failureLimit) {
        entry.locked = true;
        entry.lockedUntil = now + window;
        entry.failures = 0;
    }
}

void LoginGuard::Forget(EntryKey const& key)
{
    auto const found = index.find(key);
    if (found == index.end())
        return;
    entries.erase(found->second);
    index.erase(found);
}

std::chrono::milliseconds LoginGuard::NameDelay(Entry const* name, GuardClock::TimePoint now) const
{
    // There is no delay until a name's failures reach the limit, and none once its last failure is
    // older than kNameFailureWindow.
    if (name == nullptr || settings.failureLimit == 0 || name->failures < settings.failureLimit ||
        now - name->lastFailure > kNameFailureWindow)
        return std::chrono::milliseconds(0);
    // 100 ms << 6 passes the longest delay already.
    std::uint32_t const doublings = std::min<std::uint32_t>(name->failures - settings.failureLimit, 6);
    return std::min(kFirstDelay * (1 << doublings), kLongestDelay);
}

void LoginGuard::Trim()
{
    // Trim uses the same least-recent eviction as CountFailure, down to the new bound.
    while (entries.size() > settings.trackedEntries) {
        index.erase(entries.back().key);
        entries.pop_back();
    }
    Counted();
}

} // namespace Vyr::Auth
