// Changing runs of the real command line on a credentials file of twenty
// thousand users, each ended by SIGKILL, SIGTERM, SIGINT or SIGHUP at a
// random moment of its run. After every kill the file must load and hold
// either the state before the run or the state the same run leaves when it is
// not killed, and the directory must hold nothing else: no temporary file.

#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using VyrTest::ChildProcess;
using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;
std::string const kConfig = "[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\n";
constexpr int kInitialUsers = 20000;
constexpr int kKillsWanted = 200;
constexpr int kMaxRuns = 2000;

std::string InitialCredentials()
{
    char const* const sections[] = {"ADMIN", "OPERATOR", "GUEST"};
    std::string text;
    for (int section = 0; section < 3; ++section) {
        text += std::string(section == 0 ? "" : "\r\n") + "[" + sections[section] + "]\r\n";
        for (int user = section; user < kInitialUsers; user += 3)
            text += "user" + std::to_string(user) + "=OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF\r\n";
    }
    return text;
}

// Picks a change that succeeds on the current users and alters the file, and
// keeps the users and their roles as they will be once the change is made.
class Changes
{
public:
    Changes()
    {
        for (int user = 0; user < kInitialUsers; ++user)
            users.push_back({"user" + std::to_string(user), user % 3});
    }

    std::vector<std::string> Next(std::mt19937& random)
    {
        char const* const roles[] = {"admin", "operator", "guest"};
        pendingIndex = std::uniform_int_distribution<std::size_t>(0, users.size() - 1)(random);
        pending = users[pendingIndex];
        std::string const name = pending.name;
        ++serial;
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0:
            pendingKind = Kind::Create;
            pending = {"new" + std::to_string(serial), serial % 3};
            return {"server.ini", "-c", pending.name, "secret" + std::to_string(serial), roles[pending.role]};
        case 1:
            pendingKind = Kind::Replace;
            return {"server.ini", "-p", name, "changed" + std::to_string(serial)};
        case 2:
            pendingKind = Kind::Replace;
            pending.role = (pending.role + 1 + serial % 2) % 3; // always another role
            return {"server.ini", "-a", name, roles[pending.role]};
        case 3:
            pendingKind = Kind::Replace;
            pending.name = "renamed" + std::to_string(serial);
            return {"server.ini", "-r", name, pending.name};
        default:
            pendingKind = Kind::Delete;
            return {"server.ini", "-d", name};
        }
    }

    // The last change reached the file.
    void Made()
    {
        if (pendingKind == Kind::Create)
            users.push_back(pending);
        else if (pendingKind == Kind::Replace)
            users[pendingIndex] = pending;
        else
            users.erase(users.begin() + static_cast<std::ptrdiff_t>(pendingIndex));
    }

private:
    struct User
    {
        std::string name;
        int role;
    };
    enum class Kind { Create, Replace, Delete };
    std::vector<User> users;
    int serial = 0;
    std::size_t pendingIndex = 0;
    User pending;
    Kind pendingKind = Kind::Replace;
};

bool Loads(std::string const& path)
{
    bool loaded = false;
    Vyr::Auth::CredentialStore store(path, loaded, "salt00");
    std::vector<Vyr::Auth::UserInfo> users;
    return loaded && store.ListUsers(users) == 0;
}

} // namespace

TEST(CrashTest, KilledRunsLeaveTheOldOrTheNewFile)
{
    TempDir dir;    // the file whose runs are killed
    TempDir shadow; // the same run, not killed, tells the state after it
    for (TempDir const* d : {&dir, &shadow})
        WriteFile(d->File("server.ini"), kConfig);
    WriteFile(dir.File("users.ini"), InitialCredentials());

    unsigned const seed = std::random_device()();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Changes changes;

    int const signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    int kills = 0;
    int killsBy[4] = {};
    int keptOld = 0;
    int becameNew = 0;
    int strayFiles = 0;
    bool lockMayStand = false; // a writers' lock file left by SIGKILL
    int runs = 0;
    double runSeconds = 0; // how long an unkilled run takes, averaged
    for (; kills < kKillsWanted && runs < kMaxRuns; ++runs) {
        std::vector<std::string> const arguments = changes.Next(random);
        std::string const before = ReadFile(dir.File("users.ini"));

        WriteFile(shadow.File("users.ini"), before);
        auto const shadowStart = std::chrono::steady_clock::now();
        ProcessResult const unkilled = RunProcess(kTool, arguments, shadow.Path());
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shadowStart).count();
        ASSERT_EQ(0, unkilled.exitCode) << arguments[1] << " " << arguments[2] << ": " << unkilled.out << unkilled.err;
        std::string const after = ReadFile(shadow.File("users.ini"));
        ASSERT_TRUE(before != after) << arguments[1] << " " << arguments[2] << " changed nothing";
        runSeconds = runs == 0 ? seconds : 0.9 * runSeconds + 0.1 * seconds;

        // A moment anywhere in the run, the save at its end included.
        auto const delay =
            std::chrono::duration<double>(std::uniform_real_distribution<double>(0.0, 1.1 * runSeconds)(random));
        int const signalIndex = runs % 4;
        ChildProcess child(kTool, arguments, dir.Path());
        std::this_thread::sleep_for(delay);
        ::kill(child.Pid(), signals[signalIndex]);
        ProcessResult const result = child.Wait();
        if (result.signal == signals[signalIndex]) {
            ++kills;
            ++killsBy[signalIndex];
        } else {
            ASSERT_EQ(0, result.exitCode) << "an unkilled run failed: " << result.out << result.err;
        }

        std::string const now = ReadFile(dir.File("users.ini"));
        if (now == before) {
            ++keptOld;
        } else {
            ASSERT_TRUE(now == after) << "run " << runs << " (" << arguments[1] << " " << arguments[2]
                                      << ") left neither the old nor the new file: " << now.size() << " bytes, old "
                                      << before.size() << ", new " << after.size();
            ++becameNew;
            changes.Made();
        }
        ASSERT_TRUE(Loads(dir.File("users.ini"))) << "run " << runs;

        // Nothing else is left, whatever the signal, but the writers' lock
        // file that a run ended by SIGKILL left: empty, and removed by the
        // next run that takes it over and ends.
        if (result.signal == SIGKILL)
            lockMayStand = true;
        else if (result.signal == 0)
            lockMayStand = false;
        std::string const entries = VyrTest::ListDirectory(dir.Path());
        bool const staleLock = lockMayStand && entries == ".users.ini.lock server.ini users.ini" &&
                               ReadFile(dir.File(".users.ini.lock")).empty();
        if (entries != "server.ini users.ini" && !staleLock) {
            ADD_FAILURE() << "run " << runs << " ended by signal " << result.signal << " left: " << entries;
            ++strayFiles;
            break;
        }
    }
    EXPECT_GE(kills, kKillsWanted) << "in " << runs << " runs";
    EXPECT_GT(keptOld, 0);
    EXPECT_GT(becameNew, 0);
    EXPECT_EQ(strayFiles, 0);
    std::printf("runs %d, kills survived %d (SIGKILL %d, SIGTERM %d, SIGINT %d, SIGHUP %d): old file kept %d, "
                "new file %d, files left behind %d; an unkilled run takes %.1f ms\n",
                runs, kills, killsBy[0], killsBy[1], killsBy[2], killsBy[3], keptOld, becameNew, strayFiles,
                1000 * runSeconds);
    RecordProperty("kills", kills);
}
