// Sixteen processes work on one credentials file at the same time, each
// running the real command line 45 times: create 25 users, then change the
// password, the role or the name of some and delete others. Runs take turns
// on the file, so none may fail and none may lose another's change: at the
// end the file holds exactly the expected users, roles and passwords.

#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using VyrTest::ProcessResult;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;
char const kSalt[] = "Soak42";
constexpr int kWorkers = 16;
constexpr int kUsersPerWorker = 25;
char const* const kRoleWords[] = {"admin", "operator", "guest"};

std::string Name(int worker, int user)
{
    return "w" + std::to_string(worker) + "u" + std::to_string(user);
}
std::string NewName(int worker, int user)
{
    return "r" + std::to_string(worker) + "u" + std::to_string(user);
}
std::string Password(int worker, int user)
{
    return "pw" + std::to_string(worker) + "-" + std::to_string(user) + "x";
}
std::string NewPassword(int worker, int user)
{
    return "np" + std::to_string(worker) + "-" + std::to_string(user) + "y";
}

// The runs of one worker, in order: users 0-4 get a new password, 5-9 a new
// role, 10-14 a new name, 15-19 are deleted, 20-24 stay as created.
std::vector<std::vector<std::string>> WorkerRuns(int worker)
{
    std::vector<std::vector<std::string>> runs;
    for (int user = 0; user < kUsersPerWorker; ++user)
        runs.push_back({"server.ini", "-c", Name(worker, user), Password(worker, user), kRoleWords[user % 3]});
    for (int user = 0; user < 20; ++user) {
        if (user < 5)
            runs.push_back({"server.ini", "-p", Name(worker, user), NewPassword(worker, user)});
        else if (user < 10)
            runs.push_back({"server.ini", "-a", Name(worker, user), kRoleWords[(user + 1) % 3]});
        else if (user < 15)
            runs.push_back({"server.ini", "-r", Name(worker, user), NewName(worker, user)});
        else
            runs.push_back({"server.ini", "-d", Name(worker, user)});
    }
    return runs;
}

struct Expected
{
    int role;
    std::string password; // empty: a renamed user, whose encoding no longer verifies
};

std::map<std::string, Expected> ExpectedUsers()
{
    std::map<std::string, Expected> users;
    for (int worker = 0; worker < kWorkers; ++worker) {
        for (int user = 0; user < kUsersPerWorker; ++user) {
            int const role = user % 3;
            if (user < 5)
                users[Name(worker, user)] = {role, NewPassword(worker, user)};
            else if (user < 10)
                users[Name(worker, user)] = {(user + 1) % 3, Password(worker, user)};
            else if (user < 15)
                users[NewName(worker, user)] = {role, ""};
            else if (user >= 20)
                users[Name(worker, user)] = {role, Password(worker, user)};
        }
    }
    return users;
}

// Runs a worker's runs one after another; returns the number that failed.
int RunWorker(int worker, std::string const& directory)
{
    int failures = 0;
    for (std::vector<std::string> const& run : WorkerRuns(worker)) {
        ProcessResult const result = RunProcess(kTool, run, directory);
        if (result.exitCode != 0 || !result.out.empty()) {
            std::fprintf(stderr, "worker %d: %s %s: status %d, output '%s', stderr '%s'\n", worker, run[1].c_str(),
                         run[2].c_str(), result.exitCode, result.out.c_str(), result.err.c_str());
            ++failures;
        }
    }
    return failures;
}

} // namespace

TEST(ConcurrencySoakTest, SixteenProcessesLoseNothing)
{
    TempDir dir;
    WriteFile(dir.File("server.ini"), std::string("[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\n"
                                                  "CREDENTIALS_INI_PATH=users.ini\r\nOPTIONAL_ENCODING_SALT=") +
                                          kSalt + "\r\n");
    WriteFile(dir.File("users.ini"), "");

    // The workers wait until all exist, then start together.
    int start[2];
    ASSERT_EQ(0, ::pipe(start));
    auto const began = std::chrono::steady_clock::now();
    std::vector<pid_t> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        pid_t const pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char byte;
            while (::read(start[0], &byte, 1) < 0) {}
            ::_exit(std::min(RunWorker(worker, dir.Path()), 100));
        }
        workers.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);

    int failedRuns = 0;
    for (pid_t const pid : workers) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status)) << "a worker died";
        failedRuns += WEXITSTATUS(status);
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    int const runs = kWorkers * static_cast<int>(WorkerRuns(0).size());
    EXPECT_EQ(0, failedRuns) << "of " << runs << " runs (their messages are on standard error)";
    std::printf("concurrent runs completed: %d by %d processes in %.1f s\n", runs - failedRuns, kWorkers, seconds);
    RecordProperty("runs", runs - failedRuns);

    bool loaded = false;
    Vyr::Auth::CredentialStore store(dir.File("users.ini"), loaded, kSalt);
    ASSERT_TRUE(loaded);
    std::vector<Vyr::Auth::UserInfo> listed;
    ASSERT_EQ(0, store.ListUsers(listed));
    std::map<std::string, int> actual;
    for (Vyr::Auth::UserInfo const& user : listed)
        EXPECT_TRUE(actual.emplace(user.userName, user.role).second) << user.userName << " is listed twice";

    std::map<std::string, Expected> const expected = ExpectedUsers();
    std::map<std::string, int> expectedRoles;
    for (auto const& [name, user] : expected)
        expectedRoles[name] = user.role;
    EXPECT_EQ(expectedRoles, actual);
    for (auto const& [name, user] : expected) {
        if (!user.password.empty()) {
            EXPECT_EQ(user.role, store.VerifyUser(name, user.password)) << name;
        }
    }
    EXPECT_EQ("server.ini users.ini", VyrTest::ListDirectory(dir.Path()));
}
