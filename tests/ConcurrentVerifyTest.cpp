// A server checks logins from several threads at once: against one store
// that no one changes, against one that picks up the changes another
// process makes to the file, through the C++ store and through the C
// interface, and against one on which a user changes its own password. The
// tsan preset runs this test under ThreadSanitizer, which reports any data
// race among them.
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/vyr_auth.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Vyr::Auth;
using VyrTest::Eventually;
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
    // section that is not a role, with real encodings: the copied names stand
    // in two sections, and no password logs them in.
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
                bool const copied = user >= 3 && user % 3 == 0;
                Role expected = copied ? RoleNone : static_cast<Role>(user % 3);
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

namespace {

// A credentials file of `count` users in the three roles in turn, with a
// section that is not a role after them, and a configuration that names it.
std::string WriteServerFiles(TempDir const& dir, int count)
{
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    bool ok = false;
    CredentialStore encoder(path, ok, DefaultSalt());
    std::string text;
    char const* const sections[] = {"ADMIN", "OPERATOR", "GUEST"};
    for (int s = 0; s < 3; ++s) {
        text += std::string("[") + sections[s] + "]\r\n";
        for (int user = s; user < count; user += 3)
            text += UserName(user) + "=" + encoder.EncodePassword(UserName(user), Password(user)) + "\r\n";
    }
    text += "[LEGACY]\r\nold=" + encoder.EncodePassword("old", "old-pass") + "\r\n";
    WriteFile(path, text);
    std::string const config = dir.File("server.ini");
    WriteFile(config, "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
    return config;
}

// How a server checks logins and picks up changes: through the C++ store, or
// through the C interface.
struct ServerApi
{
    char const* name;
    // Opens the store of the configuration file; false when it cannot.
    std::function<bool(std::string const& config, std::string const& credentials)> open;
    std::function<Role(std::string const& userName, std::string const& password)> verify;
    // Looks for a change of the file; true when it loaded one.
    std::function<bool()> reload;
    std::function<void()> close;
};

std::vector<ServerApi> ServerApis()
{
    auto store = std::make_shared<std::unique_ptr<CredentialStore>>();
    auto handle = std::make_shared<VyrAuthStore*>(nullptr);
    return {
        {"C++",
         [store](std::string const&, std::string const& credentials) {
             bool ok = false;
             *store = std::make_unique<CredentialStore>(credentials, ok, DefaultSalt());
             return ok;
         },
         [store](std::string const& userName, std::string const& password) {
             bool reloaded = false;
             (*store)->ReloadIfChanged(reloaded);
             return (*store)->VerifyUser(userName, password);
         },
         [store] {
             bool reloaded = false;
             return (*store)->ReloadIfChanged(reloaded) && reloaded;
         },
         [store] { store->reset(); }},
        {"C",
         [handle](std::string const& config, std::string const&) {
             return vyr_auth_open(config.c_str(), handle.get()) == 0;
         },
         [handle](std::string const& userName, std::string const& password) {
             return vyr_auth_verify(*handle, userName.data(), userName.size(), password.data(), password.size());
         },
         [handle] {
             // 21 while the next run of the tool holds its lock on the file
             // that the last one saved: that file is loaded at a later look.
             int const code = vyr_auth_reload(*handle);
             EXPECT_TRUE(code == 0 || code == VYR_AUTH_NOT_LOADED) << code;
             return false; // the C interface does not say whether it loaded
         },
         [handle] { vyr_auth_close(*handle); }},
    };
}

} // namespace

// A server checks logins on four threads and looks for changes on a fifth,
// while the tool, in processes of its own, changes the file again and again.
// No check ever sees a half-built document or a wrong role, and a check that
// starts after a change has been saved sees it.
TEST(ConcurrentVerifyTest, ChecksWhileTheToolChangesTheFile)
{
    constexpr int kStableUsers = 300;
    for (ServerApi const& api : ServerApis()) {
        SCOPED_TRACE(api.name);
        TempDir dir;
        std::string const config = WriteServerFiles(dir, kStableUsers);
        ASSERT_TRUE(api.open(config, dir.File("users.ini")));

        std::atomic<bool> done{false};
        std::atomic<long> checks{0};
        std::atomic<long> reloads{0};
        std::vector<int> wrongAnswers(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !done.load(); ++i) {
                    int const user = (i * 131 + t * 977) % kStableUsers;
                    bool const right = i % 2 == 0;
                    Role const answer = api.verify(UserName(user), right ? Password(user) : Password(user) + "x");
                    if (answer != (right ? static_cast<Role>(user % 3) : RoleNone))
                        ++wrongAnswers[static_cast<std::size_t>(t)];
                    ++checks;
                }
            });
        }
        threads.emplace_back([&] {
            while (!done.load()) {
                if (api.reload())
                    ++reloads;
                std::this_thread::yield();
            }
        });

        auto runTool = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), config);
            VyrTest::ProcessResult const result = VyrTest::RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
            EXPECT_EQ(0, result.exitCode) << result.out << result.err;
        };
        for (int k = 0; k < 4; ++k) {
            std::string const name = "churn" + std::to_string(k);
            runTool({"-c", name, "churn-pass", "operator"});
            runTool({"-p", name, "churn-pass2"});
            runTool({"-a", name, "guest"});
            runTool({"-r", name, name + "b"});
            runTool({"-d", name + "b"});
        }
        runTool({"-d", "old"});
        runTool({"-c", "last", "last-pass", "admin"});
        // The first check after the save sees it.
        EXPECT_EQ(RoleAdmin, api.verify("last", "last-pass"));
        EXPECT_EQ(RoleNone, api.verify("old", "old-pass"));
        done = true;
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(0, wrongAnswers[static_cast<std::size_t>(t)]) << "thread " << t;
        EXPECT_GT(checks.load(), 0);
        api.close();
    }
}

namespace {

// How many descriptors of this process have the file at `path` open to read
// or write it; one opened with O_PATH, which only names the file, does not
// count.
int OpenDescriptors(std::string const& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return 0;
    std::string const wanted = resolved;
    std::free(resolved);
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            std::string const fd = entry->d_name;
            char target[PATH_MAX];
            ssize_t const length = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target);
            if (length <= 0 || std::string(target, static_cast<std::size_t>(length)) != wanted)
                continue;
            std::string const info = VyrTest::ReadFileIfAny("/proc/self/fdinfo/" + fd);
            std::size_t const at = info.find("flags:");
            if (at != std::string::npos && (std::strtoul(info.c_str() + at + 6, nullptr, 8) & O_PATH) == 0)
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

} // namespace

// A server lets a user change its own password on one thread while three
// others check the logins of other users and a fifth looks for changes of
// the file, and the tool, in processes of its own, creates users meanwhile.
// Every check gives the right role, the user's new password works at once
// and the old one no longer does, and neither side loses the other's change.
TEST(ConcurrentVerifyTest, OwnPasswordChangeBesideChecksReloadsAndTheTool)
{
    constexpr int kStableUsers = 300;
    constexpr int kChanges = 12;
    constexpr int kCheckers = 3;
    TempDir dir;
    std::string const config = WriteServerFiles(dir, kStableUsers);
    auto runTool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), config);
        VyrTest::ProcessResult const result = VyrTest::RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    };
    auto selfPassword = [](int change) { return "self-pass" + std::to_string(change); };
    runTool({"-c", "self", selfPassword(0), "operator"});
    bool ok = false;
    CredentialStore store(dir.File("users.ini"), ok, DefaultSalt());
    ASSERT_TRUE(ok);

    std::atomic<bool> done{false};
    std::vector<int> wrongAnswers(kCheckers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCheckers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !done.load(); ++i) {
                int const user = (i * 131 + t * 977) % kStableUsers;
                bool const right = i % 2 == 0;
                Role const answer = store.VerifyUser(UserName(user), right ? Password(user) : Password(user) + "x");
                if (answer != (right ? static_cast<Role>(user % 3) : RoleNone))
                    ++wrongAnswers[static_cast<std::size_t>(t)];
            }
        });
    }
    threads.emplace_back([&] {
        while (!done.load()) {
            bool reloaded = false;
            store.ReloadIfChanged(reloaded);
            std::this_thread::yield();
        }
    });
    int failedChanges = 0;
    std::thread changer([&] {
        for (int change = 0; change < kChanges; ++change) {
            ResultCode const code = store.ChangeOwnPassword("self", selfPassword(change), selfPassword(change + 1));
            if (code != ResultOk || store.VerifyUser("self", selfPassword(change + 1)) != RoleOperator ||
                store.VerifyUser("self", selfPassword(change)) != RoleNone)
                ++failedChanges;
        }
    });
    for (int k = 0; k < 4; ++k)
        runTool({"-c", "churn" + std::to_string(k), "churn-pass", "guest"});
    changer.join();
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failedChanges);
    for (int t = 0; t < kCheckers; ++t)
        EXPECT_EQ(0, wrongAnswers[static_cast<std::size_t>(t)]) << "checker " << t;

    CredentialStore const reader(dir.File("users.ini"), ok, DefaultSalt());
    ASSERT_TRUE(ok);
    EXPECT_EQ(RoleOperator, reader.VerifyUser("self", selfPassword(kChanges)));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(RoleGuest, reader.VerifyUser("churn" + std::to_string(k), "churn-pass")) << k;
}

// A user's own change waits for the write lock that a run of the tool holds,
// and then works on the file that the run left: a user that the run locked
// is refused, a user that it added is kept.
TEST(ConcurrentVerifyTest, OwnPasswordChangeWaitsForTheToolAndKeepsItsChange)
{
    std::string alice;
    std::string erin;
    {
        TempDir scratch;
        WriteFile(scratch.File("users.ini"), "");
        bool ok = false;
        CredentialStore encoder(scratch.File("users.ini"), ok, DefaultSalt());
        alice = encoder.EncodePassword("alice", "Alice-pass1");
        erin = encoder.EncodePassword("erin", "Erins-pass");
    }
    std::string const original = "[ADMIN]\r\nalice=" + alice + "\r\n\r\n[OPERATOR]\r\n\r\n[GUEST]\r\n";
    struct Row
    {
        char const* name;
        std::string left; // what the run of the tool leaves in the file
        ResultCode code;
    } const rows[] = {
        {"the run locked the user", "[ADMIN]\r\nalice=!" + alice + "\r\n\r\n[OPERATOR]\r\n\r\n[GUEST]\r\n",
         ResultWrongLogin},
        {"the run added a user", original + "erin=" + erin + "\r\n", ResultOk},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string const path = dir.File("users.ini");
        WriteFile(path, original);
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok);

        auto run = std::make_unique<VyrTest::HeldLock>(path);
        ASSERT_TRUE(run->Held());
        ResultCode code = -1;
        std::thread change([&] { code = store.ChangeOwnPassword("alice", "Alice-pass1", "Alice-pass2"); });
        // The change has opened the file for its lock beside the run's.
        EXPECT_TRUE(Eventually([&] { return OpenDescriptors(path) >= 2; }));
        // The run saves as the tool does, a new file at the name, and ends.
        WriteFile(path + ".new", row.left);
        EXPECT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
        run.reset();
        change.join();

        EXPECT_EQ(row.code, code);
        CredentialStore const reader(path, ok, DefaultSalt());
        ASSERT_TRUE(ok);
        if (row.code == ResultOk) {
            EXPECT_EQ(RoleAdmin, reader.VerifyUser("alice", "Alice-pass2"));
            EXPECT_EQ(RoleGuest, reader.VerifyUser("erin", "Erins-pass"));
            EXPECT_EQ(RoleAdmin, store.VerifyUser("alice", "Alice-pass2"));
        } else {
            EXPECT_EQ(row.left, VyrTest::ReadFile(path));
            EXPECT_EQ(RoleNone, store.VerifyUser("alice", "Alice-pass2"));
        }
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini");
    }
}

// A file with a second hard link is rewritten in place by every save, and a
// reload that reads it meanwhile would see old and new bytes mixed. Three
// threads check right passwords through the C interface while the tool adds,
// moves and deletes another user again and again: no check is refused or
// answered with another role, and nothing is said about a file that did not
// load.
TEST(ConcurrentVerifyTest, ChecksWhileTheToolRewritesTheFileInPlace)
{
    constexpr int kUsersInFile = 20000;
    constexpr int kSavesInPlace = 200;
    constexpr int kCheckers = 3;
    TempDir dir;
    std::string const config = WriteServerFiles(dir, kUsersInFile);
    std::string const path = dir.File("users.ini");
    ASSERT_EQ(0, ::link(path.c_str(), dir.File("users-link.ini").c_str()));
    struct stat before;
    ASSERT_EQ(0, ::stat(path.c_str(), &before));

    static std::atomic<int> diagnostics{0};
    diagnostics = 0;
    vyr_auth_set_log([](void*, char const*, std::size_t) { ++diagnostics; }, nullptr);
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(config.c_str(), &store));

    std::atomic<bool> done{false};
    std::atomic<long> checks{0};
    std::vector<int> wrongAnswers(kCheckers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCheckers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !done.load(); ++i) {
                int const user = (i * 131 + t * 977) % kUsersInFile;
                std::string const name = UserName(user);
                std::string const password = Password(user);
                if (vyr_auth_verify(store, name.data(), name.size(), password.data(), password.size()) != user % 3)
                    ++wrongAnswers[static_cast<std::size_t>(t)];
                ++checks;
            }
        });
    }

    char const* const steps[][3] = {
        {"-c", "churn", "churn-pass"}, {"-a", "churn", "guest"}, {"-a", "churn", "admin"}, {"-d", "churn", nullptr}};
    int savesInPlace = 0;
    for (int run = 0; savesInPlace < kSavesInPlace && run < 2 * kSavesInPlace; ++run) {
        auto const& step = steps[run % 4];
        std::vector<std::string> arguments = {config, step[0], step[1]};
        if (step[2] != nullptr)
            arguments.emplace_back(step[2]);
        if (run % 4 == 0)
            arguments.emplace_back("operator");
        VyrTest::ProcessResult const result = VyrTest::RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        EXPECT_EQ(0, result.exitCode) << step[0] << ": " << result.out << result.err;
        struct stat after;
        ASSERT_EQ(0, ::stat(path.c_str(), &after));
        if (result.exitCode == 0 && after.st_ino == before.st_ino && after.st_nlink == 2)
            ++savesInPlace;
    }
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    vyr_auth_close(store);
    vyr_auth_set_log(nullptr, nullptr);

    EXPECT_EQ(kSavesInPlace, savesInPlace);
    EXPECT_GT(checks.load(), 0);
    for (int t = 0; t < kCheckers; ++t)
        EXPECT_EQ(0, wrongAnswers[static_cast<std::size_t>(t)]) << "checker " << t;
    EXPECT_EQ(0, diagnostics.load());
}

// Checks and own changes of password on several threads while the
// configuration changes the form of new passwords again and again, and the
// tool's runs make the store look at it: each change brings a new store, which
// takes the place of the one in use while calls still run on it. Every check
// gives the right role, and every own change stores the form configured
// when it started.
TEST(ConcurrentVerifyTest, ConfigurationChangesBesideChecks)
{
    constexpr int kStableUsers = 300;
    constexpr int kCheckers = 3;
    constexpr int kChanges = 8;
    TempDir dir;
    std::string const config = WriteServerFiles(dir, kStableUsers);
    std::string const settings = VyrTest::ReadFile(config) + "ARGON2ID_OPSLIMIT=1\nARGON2ID_MEMLIMIT_KIB=8\n";
    auto runTool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), config);
        VyrTest::ProcessResult const result = VyrTest::RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    };
    runTool({"-c", "self", "self-pass0", "operator"});
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(config.c_str(), &store));

    std::atomic<bool> done{false};
    std::vector<int> wrongAnswers(kCheckers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCheckers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !done.load(); ++i) {
                int const user = (i * 131 + t * 977) % kStableUsers;
                std::string const name = UserName(user);
                std::string const password = i % 2 == 0 ? Password(user) : Password(user) + "x";
                int const expected = i % 2 == 0 ? user % 3 : VYR_AUTH_REFUSED;
                if (vyr_auth_verify(store, name.data(), name.size(), password.data(), password.size()) != expected)
                    ++wrongAnswers[static_cast<std::size_t>(t)];
            }
        });
    }
    int wrongForms = 0;
    for (int change = 0; change < kChanges; ++change) {
        bool const argon2id = change % 2 == 0;
        WriteFile(config, settings + (argon2id ? "PASSWORD_ENCODING=ARGON2ID\n" : "PASSWORD_ENCODING=LEGACY\n"));
        runTool({"-c", "churn", "churn-pass", "guest"});
        runTool({"-d", "churn"});
        std::string const from = "self-pass" + std::to_string(change);
        std::string const to = "self-pass" + std::to_string(change + 1);
        EXPECT_EQ(0, vyr_auth_change_password(store, "self", 4, from.data(), from.size(), to.data(), to.size()))
            << change;
        std::string const value = VyrTest::StoredValue(VyrTest::ReadFile(dir.File("users.ini")), "self");
        if ((value.rfind("$argon2id$", 0) == 0) != argon2id)
            ++wrongForms;
    }
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    vyr_auth_close(store);
    EXPECT_EQ(0, wrongForms);
    for (int t = 0; t < kCheckers; ++t)
        EXPECT_EQ(0, wrongAnswers[static_cast<std::size_t>(t)]) << "checker " << t;
}
