// A server checks logins from several threads at once against one store that
// no one changes. The checks only read the document and its key indexes, and
// libsodium for Argon2id values; the tsan preset runs this test under
// ThreadSanitizer, which reports any data race among them.
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/auth/DefaultSalt.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vyr::Auth;
using VyrTest::TempDir;
using VyrTest::WriteFile;

constexpr int kUsers = 3000;
constexpr int kThreads = 4;
constexpr int kChecksPerThread = 20000;

std::string UserName(int user)
{
    return "user" + std::to_string(user);
}

std::string Password(int user)
{
    return "pass-" + std::to_string(user * 7919 % 100003);
}

TEST(ConcurrentVerifyTest, ChecksFromSeveralThreadsGiveTheRightRoles)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    // Users in the three role sections in turn, and a copy of some users in a
    // section that is not a role, with real encodings.
    std::string text;
    {
        WriteFile(path, "");
        bool ok = false;
        CredentialStore encoder(path, ok, DefaultSalt());
        char const* const sections[] = {"ADMIN", "OPERATOR", "GUEST", "LEGACY"};
        for (int s = 0; s < 4; ++s) {
            text += std::string("[") + sections[s] + "]\r\n";
            for (int user = s; user < kUsers; user += 3)
                text += UserName(user) + "=" + encoder.EncodePassword(UserName(user), Password(user)) + "\r\n";
        }
    }
    WriteFile(path, text);
    bool ok = false;
    CredentialStore const store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);

    // Each thread checks the right password, a wrong one and an unknown user
    // in turn, and counts the answers that differ from the expected role.
    std::atomic<bool> start{false};
    std::vector<int> wrongAnswers(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!start.load())
                std::this_thread::yield();
            for (int i = 0; i < kChecksPerThread; ++i) {
                int const user = (i * 131 + t * 977) % kUsers;
                Role expected = static_cast<Role>(user % 3);
                Role answer = RoleNone;
                switch (i % 3) {
                case 0:
                    answer = store.VerifyUser(UserName(user), Password(user));
                    break;
                case 1:
                    answer = store.VerifyUser(UserName(user), Password(user) + "x");
                    expected = RoleNone;
                    break;
                default:
                    answer = store.VerifyUser("nobody" + std::to_string(user), Password(user));
                    expected = RoleNone;
                    break;
                }
                if (answer != expected)
                    ++wrongAnswers[static_cast<std::size_t>(t)];
            }
        });
    }
    start = true;
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, wrongAnswers[static_cast<std::size_t>(t)]) << "thread " << t;
}

// Argon2id and legacy users checked from several threads, the first use of
// libsodium in the process among them: the values are written by a child
// process, so that the threads set libsodium up.
TEST(ConcurrentVerifyTest, Argon2idAndLegacyUsersFromSeveralThreads)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    constexpr int kArgon2idUsers = 8;
    VyrTest::ChildOutcome const written = VyrTest::RunInChild([&path] {
        bool ok = false;
        CredentialStore writer(path, ok, DefaultSalt());
        if (!ok || !writer.SetPasswordEncoding(PasswordEncoding::Argon2id, {1, 8}))
            return 1;
        for (int user = 0; user < 2 * kArgon2idUsers; ++user) {
            if (user == kArgon2idUsers && !writer.SetPasswordEncoding(PasswordEncoding::Legacy))
                return 1;
            if (writer.CreateUser(UserName(user), Password(user), static_cast<Role>(user % 3)) != ResultOk)
                return 1;
        }
        return 0;
    });
    ASSERT_EQ(written.status, 0) << written.err;
    bool ok = false;
    CredentialStore const store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(store.UsesArgon2id(UserName(0)));
    ASSERT_FALSE(store.UsesArgon2id(UserName(kArgon2idUsers)));

    std::atomic<bool> start{false};
    std::vector<int> wrongAnswers(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!start.load())
                std::this_thread::yield();
            for (int i = 0; i < 40; ++i) {
                int const user = (i + t * 5) % (2 * kArgon2idUsers);
                bool const right = (i / 2) % 2 == 0;
                Role const answer = store.VerifyUser(UserName(user), right ? Password(user) : Password(user) + "x");
                if (answer != (right ? static_cast<Role>(user % 3) : RoleNone))
                    ++wrongAnswers[static_cast<std::size_t>(t)];
            }
        });
    }
    start = true;
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, wrongAnswers[static_cast<std::size_t>(t)]) << "thread " << t;
}

} // namespace
