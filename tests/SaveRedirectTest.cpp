// Someone who may write the credentials directory swaps what stands at the
// path between the load and the save: a symbolic link to a file of root's,
// another file, nothing, a directory. The save must not follow the path
// again: it fails, writing nothing anywhere, unless the file it loaded is
// still the one at the name in the directory where it was found.

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using Vyr::FileLocation;
using Vyr::FileProblem;
using Vyr::Auth::CredentialStore;
using VyrTest::ListDirectory;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

std::string const kUsers = "[ADMIN]\r\nalice=OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF\r\n\r\n[OPERATOR]\r\n\r\n[GUEST]\r\n";
std::string const kVictim = "root's own file\n";

// The credentials directory, which another account may write, and a
// directory of root's with the victim file in it.
struct Scene
{
    Scene()
    {
        ::chmod(victims.Path().c_str(), 0700);
        WriteFile(users, kUsers);
        WriteFile(victim, kVictim);
    }

    // The victims' directory is exactly as it was set up.
    void ExpectVictimsUntouched(std::string const& name) const
    {
        EXPECT_EQ(ReadFile(victim), kVictim) << name;
        EXPECT_EQ(ListDirectory(victims.Path()), "victim") << name;
    }

    TempDir shared;
    TempDir victims;
    std::string const users = shared.File("users.ini");
    std::string const victim = victims.File("victim");
    std::string const missingVictim = victims.File("new");
};

struct Swap
{
    char const* name;
    std::function<void(Scene const&)> swap; // runs after the load, before the save
    std::string reason;                     // the diagnostic's reason; "" when the save succeeds
    std::string listing;                    // the shared directory afterwards
};

void Rename(std::string const& from, std::string const& to)
{
    ASSERT_EQ(0, std::rename(from.c_str(), to.c_str())) << from << " -> " << to;
}

TEST(SaveRedirectTest, SaveFailsUnlessTheLoadedFileIsStillThere)
{
    Swap const swaps[] = {
        {"link to a file of root's",
         [](Scene const& s) {
             Rename(s.users, s.users + ".old");
             ASSERT_EQ(0, ::symlink(s.victim.c_str(), s.users.c_str()));
         },
         "it was replaced by a symbolic link while in use", "users.ini users.ini.old"},
        {"link to where no file is",
         [](Scene const& s) {
             Rename(s.users, s.users + ".old");
             ASSERT_EQ(0, ::symlink(s.missingVictim.c_str(), s.users.c_str()));
         },
         "it was replaced by a symbolic link while in use", "users.ini users.ini.old"},
        {"another file",
         [](Scene const& s) {
             WriteFile(s.users + ".new", "[ADMIN]\r\n");
             Rename(s.users + ".new", s.users);
         },
         "it was replaced by another file while in use", "users.ini"},
        {"nothing", [](Scene const& s) { Rename(s.users, s.users + ".old"); }, "it was removed while in use",
         "users.ini.old"},
        {"a directory",
         [](Scene const& s) {
             Rename(s.users, s.users + ".old");
             ASSERT_EQ(0, ::mkdir(s.users.c_str(), 0755));
         },
         "it was replaced by a directory while in use", "users.ini users.ini.old"},
        {"a FIFO",
         [](Scene const& s) {
             Rename(s.users, s.users + ".old");
             ASSERT_EQ(0, ::mkfifo(s.users.c_str(), 0644));
         },
         "it was replaced by a FIFO while in use", "users.ini users.ini.old"},
    };
    for (Swap const& row : swaps) {
        Scene scene;
        bool loaded = false;
        FileProblem problem;
        FileLocation location;
        ASSERT_TRUE(FileLocation::Resolve(scene.users, location, problem)) << row.name;
        CredentialStore store(location, location.NameIdentity(), loaded, Vyr::Auth::DefaultSalt());
        ASSERT_TRUE(loaded) << row.name;
        row.swap(scene);
        std::string const swapped = ListDirectory(scene.shared.Path());

        testing::internal::CaptureStderr();
        EXPECT_EQ(store.ChangePassword("alice", "n3w-secret"), Vyr::Auth::ResultWriteFailed) << row.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Cannot write file '" + scene.users + "': " + row.reason + ".\n")
            << row.name;
        scene.ExpectVictimsUntouched(row.name);
        EXPECT_EQ(ListDirectory(scene.shared.Path()), swapped) << row.name << ": something was left or created";
        EXPECT_EQ(ListDirectory(scene.shared.Path()), row.listing) << row.name;
    }
}

// The directory is held from the load on: when the directory itself is
// renamed and a link to root's directory put in its place, the save still
// goes to the file it loaded, in the directory it was loaded from.
TEST(SaveRedirectTest, SaveStaysInTheDirectoryOfTheLoad)
{
    Scene scene;
    std::string const sub = scene.shared.File("sub");
    ASSERT_EQ(0, ::mkdir(sub.c_str(), 0755));
    std::string const users = sub + "/users.ini";
    WriteFile(users, kUsers);
    WriteFile(scene.victims.File("users.ini"), kVictim);

    bool loaded = false;
    CredentialStore store(users, loaded, Vyr::Auth::DefaultSalt());
    ASSERT_TRUE(loaded);
    Rename(sub, sub + ".old");
    ASSERT_EQ(0, ::symlink(scene.victims.Path().c_str(), sub.c_str()));

    EXPECT_EQ(store.ChangePassword("alice", "n3w-secret"), Vyr::Auth::ResultOk);
    EXPECT_EQ(ReadFile(scene.victims.File("users.ini")), kVictim);
    EXPECT_EQ(ListDirectory(scene.victims.Path()), "users.ini victim");
    bool reloaded = false;
    CredentialStore saved(sub + ".old/users.ini", reloaded, Vyr::Auth::DefaultSalt());
    EXPECT_EQ(saved.VerifyUser("alice", "n3w-secret"), Vyr::Auth::RoleAdmin);
    EXPECT_EQ(ListDirectory(sub + ".old"), "users.ini");
}

// The same swap against the real tool, run as root: the window between its
// load and its save is held open by delaying the first fsync of the run (the
// new content's) with strace, and the path is swapped while it waits.
TEST(SaveRedirectTest, ToolRunAsRootCannotBeRedirected)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the attack is on a run as root";
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace (Debian package strace)";
    struct
    {
        char const* name;
        bool victimExists;
    } const rows[] = {{"link to a file of root's", true}, {"link to where no file is", false}};
    for (auto const& row : rows) {
        Scene scene;
        WriteFile(scene.shared.File("server.ini"),
                  "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
        VyrTest::ChildProcess run("/usr/bin/strace",
                                  {"-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                   "inject=fsync:delay_enter=3000000:when=1", VYR_TOOL_PATH, "server.ini", "-p",
                                   "alice", "n3w-secret"},
                                  scene.shared.Path(), [] {
                                      // LeakSanitizer cannot work under ptrace.
                                      ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
                                  });
        // The tool is strace's child; the test swaps the path as soon as the
        // tool waits in its first fsync, and has three seconds for it.
        pid_t tool = 0;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string const fsync = std::to_string(SYS_fsync) + " ";
        std::string const children =
            "/proc/" + std::to_string(run.Pid()) + "/task/" + std::to_string(run.Pid()) + "/children";
        while (tool == 0 && std::chrono::steady_clock::now() < deadline) {
            pid_t const candidate = static_cast<pid_t>(std::atoi(VyrTest::ReadFileIfAny(children).c_str()));
            if (candidate > 0 &&
                VyrTest::ReadFileIfAny("/proc/" + std::to_string(candidate) + "/syscall").rfind(fsync, 0) == 0)
                tool = candidate;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(tool, 0) << row.name << ": the run never reached its save";
        Rename(scene.users, scene.users + ".old");
        std::string const target = row.victimExists ? scene.victim : scene.missingVictim;
        ASSERT_EQ(0, ::symlink(target.c_str(), scene.users.c_str()));

        VyrTest::ProcessResult const result = run.Wait();
        EXPECT_EQ(result.exitCode, 1) << row.name;
        EXPECT_EQ(result.out, "Error: Changes cannot be written to INI file. (3)\n\n") << row.name;
        EXPECT_EQ(result.err, "Cannot write file 'users.ini': it was replaced by a symbolic link while in use.\n")
            << row.name;
        scene.ExpectVictimsUntouched(row.name);
        EXPECT_EQ(ListDirectory(scene.shared.Path()), "server.ini users.ini users.ini.old") << row.name;
        EXPECT_EQ(ReadFile(scene.users + ".old"), kUsers) << row.name;
    }
}

} // namespace
