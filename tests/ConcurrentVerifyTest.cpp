// A server checks logins from several threads at once against one store that
// no one changes. The checks only read the document and its key indexes; the
// tsan preset runs this test under ThreadSanitizer, which reports any data
// race among them.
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

} // namespace
