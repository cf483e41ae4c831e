// A run of the tool as root that holds the writers' lock file, killed with
// SIGKILL or stopped, and the server's account (uid 65534) that then changes
// its own password: a lock file that no live process holds delays no one, and
// one that a live process holds is waited for and left alone.

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "platform/FileLock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using VyrTest::ChildProcess;
using VyrTest::Eventually;
using VyrTest::ProcessResult;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;
std::string const kConfig =
    "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nOPTIONAL_ENCODING_SALT=\n";

// The state letter of process `pid` in /proc ('T' stopped, 'Z' ended), or 0.
char ProcessState(pid_t pid)
{
    std::string const stat = VyrTest::ReadFileIfAny("/proc/" + std::to_string(pid) + "/stat");
    std::size_t const end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '\0';
}

// The names in root's lock directory that belong to files of `directory`.
std::vector<std::string> RunLockFilesOf(std::string const& directory)
{
    std::vector<std::string> names;
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0)
        return names;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%" PRIx64 "-%" PRIx64 "-", static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino));
    DIR* const entries = ::opendir(Vyr::FileLock::RunDirectory());
    if (entries == nullptr)
        return names;
    while (dirent const* entry = ::readdir(entries)) {
        if (std::string(entry->d_name).rfind(prefix, 0) == 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    return names;
}

} // namespace

// Root's run creates a user and holds the writers' lock file while it waits
// for the write lock that the test holds; it is then killed or stopped, and
// the test lets its write lock go. Where the server's account may write the
// directory it takes a stale lock file over; where it may not, its save
// rewrites the file in place and it only has to tell that no one holds the
// lock file.
TEST(StaleLockFileTest, KilledHolderDelaysNoOneAndALiveOneIsWaitedFor)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as root and to change the password as uid 65534";
    struct
    {
        char const* name;
        bool serverWritesDirectory;
        bool killed; // SIGKILL; otherwise SIGSTOP, a holder that lives on
    } const rows[] = {
        {"killed, server writes the directory", true, true},
        {"killed, server may not write the directory", false, true},
        {"stopped, server writes the directory", true, false},
        {"stopped, server may not write the directory", false, false},
    };
    for (auto const& row : rows) {
        TempDir dir;
        std::string const users = dir.File("users.ini");
        std::string const lockFile = dir.File(".users.ini.lock");
        WriteFile(dir.File("server.ini"), kConfig);
        WriteFile(users, "[ADMIN]\r\n[OPERATOR]\r\n[GUEST]\r\n");
        ProcessResult const created =
            VyrTest::RunProcess(kTool, {"server.ini", "-c", "carol", "Carol-pass1", "operator"}, dir.Path());
        ASSERT_EQ(created.exitCode, 0) << row.name << "\n" << created.out << created.err;
        ASSERT_EQ(0, ::chown(users.c_str(), 65534, 65534)) << row.name;
        ASSERT_EQ(0, ::chmod(users.c_str(), 0600)) << row.name;
        ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755)) << row.name;
        if (row.serverWritesDirectory) {
            ASSERT_EQ(0, ::chown(dir.Path().c_str(), 65534, 65534)) << row.name;
        }

        auto blocker = std::make_unique<VyrTest::HeldLock>(users);
        ChildProcess holder(kTool, {"server.ini", "-c", "erin", "Erin-pass2", "guest"}, dir.Path());
        // Only the tool opens the lock file, and it opens the credentials
        // file once it holds it.
        ASSERT_TRUE(Eventually([&] {
            return VyrTest::ProcessHasOpen(holder.Pid(), lockFile) && VyrTest::ProcessHasOpen(holder.Pid(), users);
        })) << row.name;
        struct stat before;
        ASSERT_EQ(0, ::lstat(lockFile.c_str(), &before)) << row.name;
        EXPECT_EQ(before.st_mode & 07777, 0644u) << row.name;

        if (row.killed) {
            ::kill(holder.Pid(), SIGKILL);
            EXPECT_EQ(holder.Wait().signal, SIGKILL) << row.name;
            blocker.reset();
            ASSERT_TRUE(VyrTest::Exists(lockFile)) << row.name << ": the killed run left no lock file to test with";

            // The point is that the stale lock file costs nothing like the
            // 10-second wait for a live holder; the change itself takes
            // milliseconds. Half the wait leaves room for a loaded machine.
            auto const start = std::chrono::steady_clock::now();
            VyrTest::ChildOutcome const changed = VyrTest::RunInChild([&users] {
                if (!VyrTest::BecomeNobody())
                    return 100;
                bool ok = false;
                Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
                return ok ? static_cast<int>(store.ChangeOwnPassword("carol", "Carol-pass1", "Carol-pass3")) : 101;
            });
            double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(changed.status, static_cast<int>(Vyr::Auth::ResultOk)) << row.name << "\n" << changed.err;
            EXPECT_LT(seconds, 5.0) << row.name;
            // A lock file left standing is one that the server may not remove.
            EXPECT_EQ(VyrTest::Exists(lockFile), !row.serverWritesDirectory) << row.name;

            // Nor does the killed run's lock file in root's directory, which
            // the kernel let go, hold up the next run as root; it leaves no
            // lock file behind anywhere.
            ProcessResult const next =
                VyrTest::RunProcess(kTool, {"server.ini", "-c", "frank", "Frank-pass4", "guest"}, dir.Path());
            EXPECT_EQ(next.exitCode, 0) << row.name << "\n" << next.out << next.err;
            EXPECT_EQ(next.err, "") << row.name;
            EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini") << row.name;
            EXPECT_TRUE(RunLockFilesOf(dir.Path()).empty()) << row.name;

            bool ok = false;
            Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
            EXPECT_EQ(store.VerifyUser("carol", "Carol-pass3"), Vyr::Auth::RoleOperator) << row.name;
            EXPECT_EQ(store.VerifyUser("frank", "Frank-pass4"), Vyr::Auth::RoleGuest) << row.name;
            EXPECT_EQ(store.VerifyUser("erin", "Erin-pass2"), Vyr::Auth::RoleNone) << row.name;
            continue;
        }

        ::kill(holder.Pid(), SIGSTOP);
        ASSERT_TRUE(Eventually([&] { return ProcessState(holder.Pid()) == 'T'; })) << row.name;
        blocker.reset();
        // The holder lives: the server's writer waits for it however long it
        // is given, takes nothing over and removes nothing. A short wait is
        // enough to show it, on a machine of any load.
        VyrTest::ChildOutcome const waited = VyrTest::RunInChild([&users] {
            if (!VyrTest::BecomeNobody())
                return 100;
            Vyr::FileLocation location;
            Vyr::FileProblem problem;
            if (!Vyr::FileLocation::Resolve(users, location, problem))
                return 101;
            Vyr::FileLock lock;
            return static_cast<int>(lock.Acquire(location, Vyr::FileLock::Kind::Exclusive, 300));
        });
        EXPECT_EQ(waited.status, static_cast<int>(Vyr::FileLock::Result::TimedOut)) << row.name << "\n" << waited.err;
        struct stat after;
        ASSERT_EQ(0, ::lstat(lockFile.c_str(), &after)) << row.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.name;

        ::kill(holder.Pid(), SIGCONT);
        ProcessResult const finished = holder.Wait();
        EXPECT_EQ(finished.exitCode, 0) << row.name << "\n" << finished.out << finished.err;
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini") << row.name;
        bool ok = false;
        Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
        EXPECT_EQ(store.VerifyUser("erin", "Erin-pass2"), Vyr::Auth::RoleGuest) << row.name;
    }
}
