// The table of failed logins by client and user name, on a clock of the
// test's own (time itself, moved on by the test and by the guard's sleeps),
// and the [AUTH] settings that configure it.
#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "auth/LoginGuard.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vyr::Auth;
using namespace std::chrono_literals;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// Clock the test moves by hand: Now reads the atomic time point, and Sleep, which the guard calls
// for a name's delay, adds the milliseconds to slept and moves the time forward by the same
// amount. A delay therefore both shows in slept and counts as time passed. The fields are atomic
// because ManyThreadsAtOnce calls the guard from eight threads.
class TestClock : public GuardClock
{
public:
    TimePoint Now() override { return now.load(); }
    void Sleep(std::chrono::milliseconds duration) override
    {
        slept += duration.count();
        Advance(duration);
    }
    void Advance(std::chrono::steady_clock::duration duration) { now = now.load() + duration; }

    std::atomic<TimePoint> now{TimePoint{} + std::chrono::hours(1)};
    // Milliseconds the guard has slept in all; a test reads it before and after one Admit, and the
    // difference is that call's delay.
    std::atomic<long long> slept{0}; // milliseconds
};

// Every other field of LoginGuardSettings keeps its default.
LoginGuardSettings Settings(std::uint32_t limit, std::uint32_t lockout, std::uint32_t entries = 10000)
{
    LoginGuardSettings settings;
    settings.failureLimit = limit;
    settings.lockoutSeconds = lockout;
    settings.trackedEntries = entries;
    return settings;
}

// Fails `count` logins of `user` from `client`, each after an admission.
void Fail(LoginGuard& guard, std::string const& client, std::string const& user, int count)
{
    // A failed ASSERT_TRUE returns from Fail only, so the calling test goes on. Calling Admit
    // first also checks that none of these attempts was already refused.
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(guard.Admit(client, user)) << client << " " << i;
        guard.Failed(client, user);
    }
}

// Limit 3 and lockout 300 s: the third failure locks the client, the lock still holds at 299 s and
// ends at exactly 300 s.
TEST(LoginGuardTest, ClientIsLockedOutAfterTheLimitForTheLockoutTime)
{
    TestClock clock;
    LoginGuard guard(Settings(3, 300), clock);
    Fail(guard, "10.0.0.1", "alice", 2);
    EXPECT_TRUE(guard.Admit("10.0.0.1", "alice"));
    guard.Failed("10.0.0.1", "alice");
    EXPECT_FALSE(guard.Admit("10.0.0.1", "alice"));
    EXPECT_FALSE(guard.Admit("10.0.0.1", "bob")) << "the client is locked out, whatever the name";
    EXPECT_TRUE(guard.Admit("10.0.0.2", "carol")) << "another client is not";
    clock.Advance(299s);
    EXPECT_FALSE(guard.Admit("10.0.0.1", "bob"));
    clock.Advance(1s);
    EXPECT_TRUE(guard.Admit("10.0.0.1", "bob")) << "the lockout ends after LOGIN_LOCKOUT_SECONDS";
    guard.Failed("10.0.0.1", "bob");
    EXPECT_TRUE(guard.Admit("10.0.0.1", "bob")) << "and the count starts again";
}

// Failures 301 s apart, one more than 300, do not add up. After the advance, one failure leaves
// the count below the limit, and two more reach 3.
TEST(LoginGuardTest, SuccessAndQuietTimeClearTheCount)
{
    TestClock clock;
    LoginGuard guard(Settings(3, 300), clock);
    Fail(guard, "c", "alice", 2);
    guard.Succeeded("c", "alice");
    Fail(guard, "c", "alice", 2);
    EXPECT_TRUE(guard.Admit("c", "alice")) << "a success cleared the count";
    clock.Advance(301s);
    guard.Failed("c", "alice");
    EXPECT_TRUE(guard.Admit("c", "alice")) << "failures more than the window apart do not add up";
    guard.Failed("c", "alice");
    guard.Failed("c", "alice");
    EXPECT_FALSE(guard.Admit("c", "alice"));
}

// Each row fails three logins of alice from c, then checks the client's lock and the name's delay.
// A zero limit or zero tracked entries turns both off; a zero lockout turns off only the lock.
TEST(LoginGuardTest, ZeroTurnsSettingsOff)
{
    struct Row
    {
        char const* name;
        LoginGuardSettings settings;
        bool lockedOut;
        bool delayed;
    };
    Row const rows[] = {
        {"all on", Settings(3, 300), true, true},
        {"no limit", Settings(0, 300), false, false},
        {"no lockout: names are still slowed", Settings(3, 0), false, true},
        {"nothing tracked", Settings(3, 300, 0), false, false},
    };
    for (Row const& row : rows) {
        TestClock clock;
        LoginGuard guard(row.settings, clock);
        Fail(guard, "c", "alice", 3);
        EXPECT_EQ(!guard.Admit("c", "alice"), row.lockedOut) << row.name;
        EXPECT_EQ(guard.DelayFor("alice") > 0ms, row.delayed) << row.name;
    }
}

// At each admission the name's count equals the stranger's index. Below 3 there is no delay; at 3
// it is 100 ms and it doubles with each failure, so 8 gives 3200 ms, and 9 would give 6400 ms but
// stops at 5000 ms.
TEST(LoginGuardTest, NameGuessedFromManyClientsIsSlowedNeverLockedOut)
{
    TestClock clock;
    LoginGuard guard(Settings(3, 300), clock);
    // Each stranger fails once: no client reaches the limit, the name does.
    std::vector<long long> delays;
    for (int i = 0; i < 12; ++i) {
        std::string const client = "stranger" + std::to_string(i);
        // Each Admit's sleep also moves the clock. The twelve delays add up to 21.3 s, well inside
        // the 300 s window, so the name's failures keep adding up.
        long long const before = clock.slept.load();
        ASSERT_TRUE(guard.Admit(client, "alice")) << client;
        delays.push_back(clock.slept.load() - before);
        guard.Failed(client, "alice");
    }
    std::vector<long long> const expected = {0, 0, 0, 100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000};
    EXPECT_EQ(delays, expected);
    EXPECT_EQ(guard.DelayFor("bob"), 0ms) << "other names are not slowed";
    // The user, from a client of its own, is admitted after the delay, and
    // its success clears the name's count.
    long long const before = clock.slept.load();
    // alice-desk has no failures of its own, yet it waits the name's 5000 ms, since the delay goes
    // by name.
    EXPECT_TRUE(guard.Admit("alice-desk", "alice"));
    EXPECT_EQ(clock.slept.load() - before, 5000);
    guard.Succeeded("alice-desk", "alice");
    EXPECT_EQ(guard.DelayFor("alice"), 0ms);
    // Failures of a name are forgotten once 300 s pass without one.
    Fail(guard, "x", "dave", 2);
    Fail(guard, "y", "dave", 1);
    // x gives dave two failures and y gives one; the name's count of 3 across both clients gives
    // the first step, 100 ms.
    EXPECT_EQ(guard.DelayFor("dave"), 100ms);
    clock.Advance(LoginGuard::kNameFailureWindow + 1s);
    EXPECT_EQ(guard.DelayFor("dave"), 0ms);
}

// With a bound of 1000, a million failures of distinct clients over 1000 names push out the oldest
// entries, the victim's lock among them, while the newest entries stay.
TEST(LoginGuardTest, VaryingKeysEvictTheOldestEntriesOnly)
{
    TestClock clock;
    LoginGuard guard(Settings(3, 300, 1000), clock);
    Fail(guard, "victim-target", "alice", 3);
    ASSERT_FALSE(guard.Admit("victim-target", "alice"));
    // A million distinct keys, as an attacker who varies them sends them.
    for (int i = 0; i < 1000000; ++i)
        guard.Failed("k" + std::to_string(i), "n" + std::to_string(i % 1000));
    EXPECT_EQ(guard.Size(), 1000u) << "the table stays at its bound";
    EXPECT_TRUE(guard.Admit("victim-target", "alice")) << "the oldest entry went";
    // Recently failing keys stay: the last client counts on.
    guard.Failed("k999999", "n999");
    guard.Failed("k999999", "n999");
    EXPECT_FALSE(guard.Admit("k999999", "z"));
    // A smaller bound taken while the server runs cuts the table.
    guard.Configure(Settings(3, 300, 10));
    EXPECT_EQ(guard.Size(), 10u);
    EXPECT_FALSE(guard.Admit("k999999", "z"));
}

// A check that finds the table empty skips it; once emptied, by a success
// or by a bound cut to nothing, the table counts again from the first
// failure, one check's client and name passed from Admit to Failed.
TEST(LoginGuardTest, EmptiedTableCountsAgain)
{
    struct Row
    {
        char const* name;
        void (*empty)(LoginGuard& guard);
    } const rows[] = {
        {"a success of the client and the name", [](LoginGuard& guard) { guard.Succeeded("c", "alice"); }},
        {"the bound cut to nothing and raised again",
         [](LoginGuard& guard) {
             guard.Configure(Settings(3, 300, 0));
             guard.Configure(Settings(3, 300));
         }},
    };
    for (Row const& row : rows) {
        TestClock clock;
        LoginGuard guard(Settings(3, 300), clock);
        // Two failures leave c and alice one short of the limit. A success clears both entries,
        // and a bound of 0 drops every entry before 10000 is set again.
        Fail(guard, "c", "alice", 2);
        row.empty(guard);
        ASSERT_EQ(guard.Size(), 0u) << row.name;
        for (int i = 0; i < 3; ++i) {
            LoginGuard::Login login("c", "alice");
            ASSERT_TRUE(guard.Admit(login)) << row.name << " " << i;
            guard.Failed(login);
        }
        // Three fresh failures reach the limit of 3 again: the client is refused and the name is
        // at its first step, 100 ms.
        EXPECT_FALSE(guard.Admit("c", "alice")) << row.name;
        EXPECT_EQ(guard.DelayFor("alice"), 100ms) << row.name;
    }
}

// Eight threads of 2000 attempts each share one guard bounded at 64, over clients c0 to c99 and
// names u0 to u12; every eleventh attempt succeeds. Thread t starts its clients at 7t, so the
// threads meet on the same entries.
TEST(LoginGuardTest, ManyThreadsAtOnce)
{
    TestClock clock;
    LoginGuard guard(Settings(5, 300, 64), clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&guard, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string const client = "c" + std::to_string((t * 7 + i) % 100);
                std::string const name = "u" + std::to_string(i % 13);
                if (guard.Admit(client, name)) {
                    if (i % 11 == 0)
                        guard.Succeeded(client, name);
                    else
                        guard.Failed(client, name);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(guard.Size(), 64u);
}

// The [AUTH] settings as a server's configuration file gives them.
TEST(LoginGuardTest, SettingsOfTheConfigurationFile)
{
    struct Row
    {
        char const* name;
        std::string lines;
        bool usable;
        LoginGuardSettings expected;
    };
    // Each setting at a value the file accepts: a limit of 0, a lockout of 1 s, 10000000 tracked
    // entries and a parallel count of 0.
    LoginGuardSettings custom = Settings(0, 1, 10000000);
    custom.argon2idMaxParallel = 0;
    // Empty values keep the defaults. A value just past its bound, a sign, a trailing blank or a
    // word makes the lookup anything but Found.
    Row const rows[] = {
        {"defaults", "", true, LoginGuardSettings()},
        {"empty values keep the defaults", "LOGIN_FAILURE_LIMIT=\nLOGIN_LOCKOUT_SECONDS=\n", true,
         LoginGuardSettings()},
        {"each set", "LOGIN_FAILURE_LIMIT=0\nLOGIN_LOCKOUT_SECONDS=1\nLOGIN_TRACKED_ENTRIES=10000000\n"
                     "ARGON2ID_MAX_PARALLEL=0\n", true, custom},
        {"limit too high", "LOGIN_FAILURE_LIMIT=1000001\n", false, {}},
        {"lockout too long", "LOGIN_LOCKOUT_SECONDS=31536001\n", false, {}},
        {"entries too many", "LOGIN_TRACKED_ENTRIES=10000001\n", false, {}},
        {"parallel too many", "ARGON2ID_MAX_PARALLEL=65537\n", false, {}},
        {"sign", "LOGIN_FAILURE_LIMIT=+5\n", false, {}},
        {"blank", "LOGIN_LOCKOUT_SECONDS=30 \n", false, {}},
        {"word", "LOGIN_TRACKED_ENTRIES=many\n", false, {}},
    };
    TempDir dir;
    std::string const path = dir.File("server.ini");
    for (Row const& row : rows) {
        // Every text names the credentials file, which the defaults row shows is enough for Found,
        // so each row's result rests on its own lines.
        WriteFile(path, "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n" + row.lines);
        ServerConfig config;
        CredentialsLookup const lookup = ReadServerConfig(path, config);
        EXPECT_EQ(lookup == CredentialsLookup::Found, row.usable) << row.name;
        if (row.usable && lookup == CredentialsLookup::Found) {
            EXPECT_TRUE(config.guard == row.expected) << row.name;
        }
    }
}

} // namespace
