#include "auth/LoginGuard.h"

#include <sodium.h>

#include <algorithm>
#include <thread>

namespace Vyr::Auth {

namespace {

class SteadyClock : public GuardClock
{
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// An entry's key: the kind and a keyed hash of the client key or name, so
// that an entry has the same small size whatever the bytes it stands for.
// The hash's key is drawn for the process: no one chooses names that
// collide.
std::string EntryKey(char kind, std::string const& bytes)
{
    static unsigned char const* const hashKey = [] {
        static unsigned char drawn[crypto_generichash_KEYBYTES];
        if (::sodium_init() >= 0)
            ::randombytes_buf(drawn, sizeof drawn);
        return drawn;
    }();
    unsigned char hash[16];
    ::crypto_generichash(hash, sizeof hash, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                         hashKey, crypto_generichash_KEYBYTES);
    std::string key(1, kind);
    key.append(reinterpret_cast<char const*>(hash), sizeof hash);
    return key;
}

std::string ClientKey(std::string const& client)
{
    return EntryKey('c', client);
}

std::string NameKey(std::string const& user)
{
    return EntryKey('u', user);
}

} // namespace

GuardClock& SteadyGuardClock()
{
    static SteadyClock clock;
    return clock;
}

LoginGuard::LoginGuard(LoginGuardSettings const& settings_, GuardClock& clock_) : clock(clock_), settings(settings_) {}

void LoginGuard::Configure(LoginGuardSettings const& settings_)
{
    std::lock_guard<std::mutex> const guarding(mutex);
    settings = settings_;
    Trim();
}

bool LoginGuard::Admit(std::string const& client, std::string const& user)
{
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> const guarding(mutex);
        GuardClock::TimePoint const now = clock.Now();
        if (Entry* const entry = Find(ClientKey(client)); entry != nullptr && entry->locked) {
            if (now < entry->lockedUntil && settings.failureLimit != 0 && settings.lockoutSeconds != 0)
                return false;
            entry->locked = false;
            entry->failures = 0;
        }
        delay = NameDelay(Find(NameKey(user)), now);
    }
    // The delay is slept without the lock: other checks go on meanwhile.
    if (delay.count() > 0)
        clock.Sleep(delay);
    return true;
}

void LoginGuard::Failed(std::string const& client, std::string const& user)
{
    std::lock_guard<std::mutex> const guarding(mutex);
    if (settings.failureLimit == 0 || settings.trackedEntries == 0)
        return;
    GuardClock::TimePoint const now = clock.Now();
    if (settings.lockoutSeconds != 0)
        CountFailure(ClientKey(client), std::chrono::seconds(settings.lockoutSeconds), true, now);
    CountFailure(NameKey(user), kNameFailureWindow, false, now);
}

void LoginGuard::Succeeded(std::string const& client, std::string const& user)
{
    std::lock_guard<std::mutex> const guarding(mutex);
    Forget(ClientKey(client));
    Forget(NameKey(user));
}

std::chrono::milliseconds LoginGuard::DelayFor(std::string const& user)
{
    std::lock_guard<std::mutex> const guarding(mutex);
    return NameDelay(Find(NameKey(user)), clock.Now());
}

std::size_t LoginGuard::Size()
{
    std::lock_guard<std::mutex> const guarding(mutex);
    return entries.size();
}

LoginGuard::Entry* LoginGuard::Find(std::string const& key)
{
    auto const found = index.find(key);
    return found == index.end() ? nullptr : &*found->second;
}

void LoginGuard::CountFailure(std::string const& key, std::chrono::seconds window, bool lockOut,
                              GuardClock::TimePoint now)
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
        entries.splice(entries.begin(), entries, found->second);
    }
    Entry& entry = *found->second;
    if (entry.locked)
        return; // a locked-out client's checks are not made, so none fails
    if (entry.failures != 0 && now - entry.lastFailure > window)
        entry.failures = 0;
    if (entry.failures < UINT32_MAX)
        ++entry.failures;
    entry.lastFailure = now;
    if (lockOut && entry.failures >= settings.failureLimit) {
        entry.locked = true;
        entry.lockedUntil = now + window;
        entry.failures = 0;
    }
}

void LoginGuard::Forget(std::string const& key)
{
    auto const found = index.find(key);
    if (found == index.end())
        return;
    entries.erase(found->second);
    index.erase(found);
}

std::chrono::milliseconds LoginGuard::NameDelay(Entry const* name, GuardClock::TimePoint now) const
{
    if (name == nullptr || settings.failureLimit == 0 || name->failures < settings.failureLimit ||
        now - name->lastFailure > kNameFailureWindow)
        return std::chrono::milliseconds(0);
    // 100 ms << 6 passes the longest delay already.
    std::uint32_t const doublings = std::min<std::uint32_t>(name->failures - settings.failureLimit, 6);
    return std::min(kFirstDelay * (1 << doublings), kLongestDelay);
}

void LoginGuard::Trim()
{
    while (entries.size() > settings.trackedEntries) {
        index.erase(entries.back().key);
        entries.pop_back();
    }
}

} // namespace Vyr::Auth
