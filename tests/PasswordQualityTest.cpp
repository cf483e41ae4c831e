// The opt-in quality rules of new passwords: the store with a settings file of
// the test's own, and the tool with the system's, as an administrator has it.
#include "auth/PasswordQuality.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Vyr::Auth;
using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// A weak password is refused with the library's reason, by both changes that
// set a password; nothing is saved. A strong one passes.
TEST(PasswordQualityTest, StoreHoldsNewPasswordsToTheRules)
{
    TempDir dir;
    std::string const settings = dir.File("pwquality.conf");
    WriteFile(settings, "minlen = 10\ndictcheck = 1\nusercheck = 1\n");
    struct Row
    {
        char const* name;
        char const* password;
        char const* reason; // a part of the library's reason, or "" when accepted
    } const rows[] = {
        {"a dictionary word", "administrator", "dictionary"},
        {"shorter than the rules allow", "Xq7#vL2", "shorter than"},
        {"the user name in it", "Maximilian-77!", "user name"},
        {"the user name backwards", "nailimixaM-77!", "user name"},
        {"strong", "Vq7#kLm2!pZw", ""},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::string const path = dir.File("users.ini");
        WriteFile(path, "[ADMIN]\r\nmaximilian=ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\r\n");
        std::string const before = ReadFile(path);
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok);
        ASSERT_TRUE(store.SetPasswordQuality(true, settings));

        PasswordQuality quality;
        std::string problem;
        ASSERT_TRUE(quality.Load(settings, problem)) << problem;
        std::string reason;
        bool const accepted = quality.Accepts("maximilian", row.password, reason);
        EXPECT_EQ(*row.reason == '\0', accepted);
        EXPECT_NE(std::string::npos, reason.find(row.reason)) << reason;

        ResultCode const expected = accepted ? ResultOk : ResultPasswordQuality;
        EXPECT_EQ(expected, store.ChangePassword("maximilian", row.password));
        if (!accepted) {
            EXPECT_EQ(before, ReadFile(path));
        }
        EXPECT_EQ(accepted ? RoleAdmin : RoleNone, store.VerifyUser("maximilian", row.password));
        ASSERT_EQ(ResultOk, store.DeleteUser("maximilian"));
        EXPECT_EQ(expected, store.CreateUser("maximilian", row.password, RoleGuest));
    }
}

// A change of settings with a new password meets the user's stored settings
// first: where they refuse it, a weak password makes no difference, and no
// rule is asked.
TEST(PasswordQualityTest, StoredSettingsRefuseBeforeTheRulesAreAsked)
{
    TempDir dir;
    std::string const settings = dir.File("pwquality.conf");
    WriteFile(settings, "minlen = 10\n");
    struct Row
    {
        char const* name;
        char const* value; // the user's stored value
        UserConfiguration set;
        ResultCode code;
    } const rows[] = {
        {"settings that do not read", "{X}ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", UserNoDelete, ResultUnreadableSettings},
        {"settings that would exclude each other", "{C}ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", UserMustChangePassword,
         ResultSettingsConflict},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::string const path = dir.File("users.ini");
        WriteFile(path, std::string("[ADMIN]\r\nann=") + row.value + "\r\n");
        std::string const before = ReadFile(path);
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok);
        ASSERT_TRUE(store.SetPasswordQuality(true, settings));
        EXPECT_EQ(row.code, store.ModifyUser("ann", {std::string("aaaaa"), row.set, 0, std::nullopt}));
        EXPECT_EQ(before, ReadFile(path));
    }
}

TEST(PasswordQualityTest, OffAcceptsWhatTheLengthRuleAccepts)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    // Rules that cannot be read leave them off.
    EXPECT_FALSE(store.SetPasswordQuality(true, dir.File("missing.conf")));
    EXPECT_EQ(ResultOk, store.CreateUser("ann", "aaaaa", RoleGuest));
    ASSERT_TRUE(store.SetPasswordQuality(true, ""));
    EXPECT_EQ(ResultPasswordQuality, store.ChangePassword("ann", "password"));
    ASSERT_TRUE(store.SetPasswordQuality(false));
    EXPECT_EQ(ResultOk, store.ChangePassword("ann", "password"));

    // A NUL byte would hide the rest of a password from the library.
    PasswordQuality quality;
    std::string problem;
    ASSERT_TRUE(quality.Load("", problem)) << problem;
    std::string reason;
    EXPECT_TRUE(quality.Accepts("ann", "Vq7#kLm2!pZw", reason)) << reason;
    EXPECT_FALSE(quality.Accepts("ann", std::string("Vq7#kLm2!pZw\0", 13), reason));
}

// The tool reads PASSWORD_QUALITY from [AUTH] and the rules from the system's
// settings file; what the system's rules refuse does not depend on how they
// are set up here: a dictionary word and a password of five bytes.
TEST(PasswordQualityTest, ToolRefusesWeakPasswordsWithCode11)
{
    struct Row
    {
        char const* name;
        char const* setting; // the line in [AUTH]
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        char const* err; // a part of standard error
    } const rows[] = {
        {"a dictionary word",
         "PASSWORD_QUALITY=PWQUALITY",
         {"-c", "erin", "password", "guest"},
         1,
         "Error: Password does not meet the quality rules. (11)\n\n",
         "Password refused: The password fails the "
         "dictionary check"},
        {"five bytes",
         "PASSWORD_QUALITY=PWQUALITY",
         {"-p", "bob", "Xq7#v"},
         1,
         "Error: Password does not meet the quality rules. (11)\n\n",
         "Password refused: The password is shorter"},
        {"strong", "PASSWORD_QUALITY=PWQUALITY", {"-p", "bob", "Vq7#kLm2!pZw"}, 0, "", ""},
        {"off", "PASSWORD_QUALITY=OFF", {"-c", "erin", "password", "guest"}, 0, "", ""},
        {"empty", "PASSWORD_QUALITY=", {"-c", "erin", "aaaaa", "guest"}, 0, "", ""},
        {"another word",
         "PASSWORD_QUALITY=pwquality",
         {"-c", "erin", "password", "guest"},
         1,
         "Error in parsing config file 'server.ini'.\n\n",
         "Invalid value 'pwquality' of PASSWORD_QUALITY in configuration file 'server.ini'; use OFF or PWQUALITY.\n"},
        {"another word, even for a listing",
         "PASSWORD_QUALITY=ON",
         {"-l"},
         1,
         "Error in parsing config file 'server.ini'.\n\n",
         "use OFF or PWQUALITY"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        WriteFile(dir.File("server.ini"), std::string("[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n") + row.setting + "\n");
        WriteFile(dir.File("users.ini"), "[OPERATOR]\r\nbob=ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\r\n");
        std::string const before = ReadFile(dir.File("users.ini"));
        std::vector<std::string> arguments = row.arguments;
        arguments.insert(arguments.begin(), "server.ini");
        ProcessResult const result = RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(row.out, result.out);
        EXPECT_NE(std::string::npos, result.err.find(row.err)) << result.err;
        if (row.exitCode != 0) {
            EXPECT_EQ(before, ReadFile(dir.File("users.ini")));
        }
    }
}

// The system's quality settings, which a run of the tool reads.
char const* const kSystemRules = "/etc/security/pwquality.conf";

// Why a run cannot be given settings of the test's own in place of the
// system's; empty when it can.
std::string WhyNoSettingsOfOurOwn()
{
    if (::geteuid() != 0)
        return "needs root to mount over the system's quality settings";
    if (::access(kSystemRules, F_OK) != 0)
        return "no system quality settings to mount over";
    return std::string();
}

// What a run does before its program starts, so that it reads `file` as the
// system's quality settings: a mount namespace of its own, with `file` bound
// over them there. The run ends with 126 when that cannot be set up.
std::function<void()> SettingsOfOurOwn(std::string const& file)
{
    return [file] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(file.c_str(), kSystemRules, nullptr, MS_BIND, nullptr) != 0)
            ::_exit(126);
    };
}

// Quality rules that the system's settings file does not give (here a
// setting it does not know, in a mount namespace of the run's own) refuse
// the configuration, whatever the change: none of them touches the file.
TEST(PasswordQualityTest, UnreadableRulesRefuseEveryChange)
{
    if (std::string const why = WhyNoSettingsOfOurOwn(); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::vector<std::string>> const changes = {
        {"-c", "erin", "Vq7#kLm2!pZw", "guest"},
        {"-p", "bob", "Vq7#kLm2!pZw"},
        {"-a", "bob", "guest"},
        {"-r", "bob", "robert"},
        {"-d", "bob"},
        {"-L", "bob"},
        {"-U", "bob"},
        {"-s", "bob", "no-delete"},
        {"-u", "bob", "disabled"},
        {"-D", "bob", "the operator"},
    };
    TempDir dir;
    WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nPASSWORD_QUALITY=PWQUALITY\n");
    WriteFile(dir.File("rules.conf"), "no_such_setting = 1\n");
    auto const unreadableRules = SettingsOfOurOwn(dir.File("rules.conf"));
    for (std::vector<std::string> const& change : changes) {
        SCOPED_TRACE(change[0]);
        WriteFile(dir.File("users.ini"), "[OPERATOR]\r\nbob=ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\r\n");
        std::string const before = ReadFile(dir.File("users.ini"));
        std::vector<std::string> arguments = change;
        arguments.insert(arguments.begin(), "server.ini");
        ProcessResult const result = RunProcess(VYR_TOOL_PATH, arguments, dir.Path(), unreadableRules);
        ASSERT_NE(126, result.exitCode) << "the run's mount namespace could not be set up";
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ("Error in parsing config file 'server.ini'.\n\n", result.out);
        EXPECT_NE(std::string::npos, result.err.find("Password quality rules cannot be read")) << result.err;
        EXPECT_EQ(before, ReadFile(dir.File("users.ini")));
    }
}

// Whether process `pid` has the file `file` open.
bool HoldsOpen(pid_t pid, struct stat const& file)
{
    std::string const fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* const directory = ::opendir(fds.c_str());
    if (directory == nullptr)
        return false;
    bool held = false;
    while (dirent const* const entry = ::readdir(directory)) {
        struct stat opened = {};
        if (::stat((fds + "/" + entry->d_name).c_str(), &opened) == 0 && opened.st_dev == file.st_dev &&
            opened.st_ino == file.st_ino)
            held = true;
    }
    ::closedir(directory);
    return held;
}

// The rules that a change is prepared with are the rules its run keeps: a
// settings file that does not read at first and reads when asked again
// (here a named pipe mounted over the system's, which the test fills anew
// at each reading) refuses the configuration, where a second reading would
// have let a weak password through unchecked.
TEST(PasswordQualityTest, RulesThatReadOnlyWhenAskedAgainRefuseTheRun)
{
    if (std::string const why = WhyNoSettingsOfOurOwn(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nPASSWORD_QUALITY=PWQUALITY\n");
    WriteFile(dir.File("users.ini"), "[OPERATOR]\r\nbob=ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\r\n");
    std::string const before = ReadFile(dir.File("users.ini"));
    std::string const pipe = dir.File("rules.pipe");
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    struct stat fifo = {};
    ASSERT_EQ(0, ::stat(pipe.c_str(), &fifo));

    VyrTest::ChildProcess run(VYR_TOOL_PATH, {"server.ini", "-p", "bob", "aaaaaa"}, dir.Path(), SettingsOfOurOwn(pipe));
    std::atomic<bool> ended{false};
    ProcessResult result;
    std::thread waiting([&] {
        result = run.Wait();
        ended = true;
    });
    // Each reading of the rules: the first gets settings that do not read,
    // any later one settings that refuse short passwords. The pipe ends a
    // reading when the test closes its end, which it does once the run holds
    // the pipe open; the next opening is a new reading once the run has
    // closed it again.
    int readings = 0;
    auto const pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    while (!ended) {
        int const fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            pause();
            continue;
        }
        std::string const text = readings++ == 0 ? "no_such_setting = 1\n" : "minlen = 12\n";
        EXPECT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
        while (!ended && !HoldsOpen(run.Pid(), fifo))
            pause();
        ::close(fd);
        while (!ended && HoldsOpen(run.Pid(), fifo))
            pause();
    }
    waiting.join();
    ASSERT_NE(126, result.exitCode) << "the run's mount namespace could not be set up";
    EXPECT_EQ(1, readings);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("Error in parsing config file 'server.ini'.\n\n", result.out);
    EXPECT_NE(std::string::npos, result.err.find("Password quality rules cannot be read")) << result.err;
    EXPECT_EQ(before, ReadFile(dir.File("users.ini")));
}

} // namespace

namespace {

// A user's own change is held to the same rules, once the old password has
// been checked: a weak new password changes nothing.
TEST(PasswordQualityTest, OwnChangeOfPasswordMeetsTheRules)
{
    TempDir dir;
    std::string const settings = dir.File("pwquality.conf");
    WriteFile(settings, "minlen = 10\ndictcheck = 1\nusercheck = 1\n");
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_EQ(ResultOk, store.CreateUser("olga", "olga-pass1", RoleOperator));
    ASSERT_TRUE(store.SetPasswordQuality(true, settings));
    std::string const before = ReadFile(path);
    struct
    {
        char const* name;
        char const* oldPassword;
        char const* newPassword;
        ResultCode code;
    } const rows[] = {
        {"wrong old password, weak new one", "olga-pass2", "administrator", ResultWrongLogin},
        {"a dictionary word", "olga-pass1", "administrator", ResultPasswordQuality},
        {"the user name", "olga-pass1", "olga-olga-77#", ResultPasswordQuality},
        {"strong", "olga-pass1", "Vq7#kLm2!pZw", ResultOk},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(row.code, store.ChangeOwnPassword("olga", row.oldPassword, row.newPassword)) << row.name;
        if (row.code != ResultOk) {
            EXPECT_EQ(before, ReadFile(path)) << row.name;
        }
    }
    EXPECT_EQ(RoleOperator, store.VerifyUser("olga", "Vq7#kLm2!pZw"));
}

} // namespace
