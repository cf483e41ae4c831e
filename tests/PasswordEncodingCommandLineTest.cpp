// PASSWORD_ENCODING and the Argon2id limits of the configuration file, run
// through the built VyrOpcUaAuth in a fresh directory: which form a new
// password takes, which values are refused, and how the users of a file move
// over to the new form one change at a time.

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::StoredValue;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;

// ReadToolConfig has met its three keys at the end of this text and stops
// reading there; whatever is appended stands below that point.
std::string const kConfig =
    "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nOPTIONAL_ENCODING_SALT=\n";
std::string const kCheapLimits = "ARGON2ID_OPSLIMIT=1\nARGON2ID_MEMLIMIT_KIB=8\n";
std::string const kConfigError = "Error in parsing config file 'server.ini'.\n\n";
std::string const kWrongLogin = "Error: Wrong user name or password. (9)\n\n";

std::string Legacy(std::string const& userName, std::string const& password)
{
    static TempDir dir;
    static bool const written = (WriteFile(dir.File("empty.ini"), ""), true);
    (void)written;
    bool ok = false;
    Vyr::Auth::CredentialStore store(dir.File("empty.ini"), ok, Vyr::Auth::DefaultSalt());
    return store.EncodePassword(userName, password);
}

// What a new password is stored as: the legacy encoding (passes 0), or an
// Argon2id string with these limits.
struct Form
{
    std::uint32_t passes;
    std::uint32_t memoryKiB;
};
constexpr Form kLegacy = {0, 0};
constexpr Form kCheap = {1, 8};

::testing::AssertionResult HasForm(std::string const& value, Form form, std::string const& userName,
                                   std::string const& password)
{
    if (form.passes == 0) {
        if (value == Legacy(userName, password))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not the legacy encoding: " << value;
    }
    std::string const head =
        "$argon2id$v=19$m=" + std::to_string(form.memoryKiB) + ",t=" + std::to_string(form.passes) + ",p=1$";
    if (value.compare(0, head.size(), head) == 0 && value.size() == head.size() + 22 + 1 + 43)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not an Argon2id string with " << head << ": " << value;
}

// Which form -c gives a new password under each configuration, and that the
// user then logs in. Standard error stays empty but for a line below the
// three keys that is not INI text.
TEST(PasswordEncodingCommandLineTest, WhereTheSettingStandsAndWhatItGives)
{
    std::string const argon2id = "PASSWORD_ENCODING=ARGON2ID\n";
    struct
    {
        char const* name;
        std::string config;
        Form form;
        std::string err = "";
    } const rows[] = {
        {"absent", kConfig, kLegacy},
        {"empty", kConfig + "PASSWORD_ENCODING=\n", kLegacy},
        {"LEGACY", kConfig + "PASSWORD_ENCODING=LEGACY\n", kLegacy},
        {"ARGON2ID below the point where the three keys were met", kConfig + argon2id + kCheapLimits, kCheap},
        {"ARGON2ID at the default limits", kConfig + argon2id, {2, 65536}},
        {"ARGON2ID above the three keys", "[AUTH]\n" + argon2id + kCheapLimits + "CREDENTIALS_INI_PATH=users.ini\n",
         kCheap},
        {"limits without ARGON2ID", kConfig + kCheapLimits, kLegacy},
        {"other limits", kConfig + argon2id + "ARGON2ID_OPSLIMIT=3\nARGON2ID_MEMLIMIT_KIB=0016\n", {3, 16}},
        {"in a second [AUTH] section", kConfig + "[SERVER]\nPORT=4840\n[AUTH]\n" + argon2id + kCheapLimits, kCheap},
        {"in [APPLICATION]", kConfig + "[APPLICATION]\n" + argon2id, kLegacy},
        {"in [auth]", kConfig + "[auth]\n" + argon2id, kLegacy},
        {"before the first section", argon2id + kConfig, kLegacy},
        {"a key with a blank", kConfig + "PASSWORD_ENCODING =ARGON2ID\n", kLegacy},
        {"an unknown word outside [AUTH]", kConfig + "[OTHER]\nPASSWORD_ENCODING=BCRYPT\n", kLegacy},
        {"the last non-empty value counts", kConfig + argon2id + "PASSWORD_ENCODING=LEGACY\n", kLegacy},
        {"an empty value changes nothing", kConfig + kCheapLimits + argon2id + "PASSWORD_ENCODING=\n", kCheap},
        {"a line that is not INI text below the three keys", kConfig + "not a key line\n", kLegacy,
         "Invalid structure in INI file 'server.ini' on line 6.\n"},
        {"ARGON2ID above such a line", kConfig + argon2id + kCheapLimits + "not a key line\n", kCheap,
         "Invalid structure in INI file 'server.ini' on line 9.\n"},
        {"ARGON2ID below such a line", kConfig + "not a key line\n" + argon2id + kCheapLimits, kLegacy,
         "Invalid structure in INI file 'server.ini' on line 6.\n"},
    };
    for (auto const& row : rows) {
        TempDir dir;
        WriteFile(dir.File("server.ini"), row.config);
        WriteFile(dir.File("users.ini"), "");
        ProcessResult result = RunProcess(kTool, {"server.ini", "-c", "erin", "Erins-pass1", "guest"}, dir.Path());
        EXPECT_EQ(result.exitCode, 0) << row.name << ": " << result.out;
        EXPECT_EQ(result.out, "") << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_TRUE(HasForm(StoredValue(ReadFile(dir.File("users.ini")), "erin"), row.form, "erin", "Erins-pass1"))
            << row.name;
        result = RunProcess(kTool, {"server.ini", "-v", "erin", "Erins-pass1"}, dir.Path());
        EXPECT_EQ(result.out, "guest\n") << row.name;
    }
}

// A value that is not one of the accepted words or numbers is refused before
// the credentials file is looked at, whatever the action, even where a
// valid value follows; standard error names the key and what it accepts.
TEST(PasswordEncodingCommandLineTest, RefusedValues)
{
    std::string const encodingWords = "; use LEGACY or ARGON2ID.\n";
    std::string const passes = "; use a whole number from 1 to 4294967295.\n";
    std::string const memory = "; use a whole number of KiB from 8 to 4294967295.\n";
    struct
    {
        char const* line;
        std::string err;
    } const rows[] = {
        {"PASSWORD_ENCODING=argon2id", "Invalid value 'argon2id' of PASSWORD_ENCODING" + encodingWords},
        {"PASSWORD_ENCODING=ARGON2ID ", "Invalid value 'ARGON2ID ' of PASSWORD_ENCODING" + encodingWords},
        {"PASSWORD_ENCODING= LEGACY", "Invalid value ' LEGACY' of PASSWORD_ENCODING" + encodingWords},
        {"PASSWORD_ENCODING=ARGON2I", "Invalid value 'ARGON2I' of PASSWORD_ENCODING" + encodingWords},
        {"PASSWORD_ENCODING=BCRYPT", "Invalid value 'BCRYPT' of PASSWORD_ENCODING" + encodingWords},
        {"ARGON2ID_OPSLIMIT=0", "Invalid value '0' of ARGON2ID_OPSLIMIT" + passes},
        {"ARGON2ID_OPSLIMIT=4294967296", "Invalid value '4294967296' of ARGON2ID_OPSLIMIT" + passes},
        {"ARGON2ID_OPSLIMIT=99999999999999999999999",
         "Invalid value '99999999999999999999999' of ARGON2ID_OPSLIMIT" + passes},
        {"ARGON2ID_OPSLIMIT=-1", "Invalid value '-1' of ARGON2ID_OPSLIMIT" + passes},
        {"ARGON2ID_OPSLIMIT=+2", "Invalid value '+2' of ARGON2ID_OPSLIMIT" + passes},
        {"ARGON2ID_OPSLIMIT=2 ", "Invalid value '2 ' of ARGON2ID_OPSLIMIT" + passes},
        {"ARGON2ID_OPSLIMIT=0x10", "Invalid value '0x10' of ARGON2ID_OPSLIMIT" + passes},
        {"ARGON2ID_MEMLIMIT_KIB=7", "Invalid value '7' of ARGON2ID_MEMLIMIT_KIB" + memory},
        {"ARGON2ID_MEMLIMIT_KIB=4294967296", "Invalid value '4294967296' of ARGON2ID_MEMLIMIT_KIB" + memory},
        {"ARGON2ID_MEMLIMIT_KIB=64M", "Invalid value '64M' of ARGON2ID_MEMLIMIT_KIB" + memory},
    };
    for (auto const& row : rows) {
        for (char const* action : {"-l", "-c"}) {
            TempDir dir;
            // Valid values after the refused one change nothing.
            WriteFile(dir.File("server.ini"), kConfig + row.line + "\nPASSWORD_ENCODING=LEGACY\n" + kCheapLimits);
            std::vector<std::string> args = {"server.ini", action};
            if (std::string(action) == "-c") {
                WriteFile(dir.File("users.ini"), "[GUEST]\n");
                args.insert(args.end(), {"erin", "Erins-pass1", "guest"});
            }
            ProcessResult const result = RunProcess(kTool, args, dir.Path());
            EXPECT_EQ(result.out, kConfigError) << row.line << " " << action;
            EXPECT_EQ(result.err, row.err.substr(0, row.err.find(';')) + " in configuration file 'server.ini'" +
                                      row.err.substr(row.err.find(';')))
                << row.line << " " << action;
            EXPECT_EQ(result.exitCode, 1) << row.line << " " << action;
            if (std::string(action) == "-c")
                EXPECT_EQ(ReadFile(dir.File("users.ini")), "[GUEST]\n") << row.line;
            else
                EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini") << row.line;
        }
    }
}

// Existing users keep their values and log in as before; each -p moves one
// user to Argon2id, whom a rename no longer locks out. The listing does not
// change, and a server that verifies needs no setting.
TEST(PasswordEncodingCommandLineTest, UsersMoveOverOneChangeAtATime)
{
    TempDir dir;
    std::string const argon2idConfig = kConfig + "PASSWORD_ENCODING=ARGON2ID\n" + kCheapLimits;
    WriteFile(dir.File("server.ini"), argon2idConfig);
    auto document = [](std::string const& alice, std::string const& bob, std::string const& guest) {
        return "[ADMIN]\r\n" + alice + "\r\n\r\n[OPERATOR]\r\n" + bob + "\r\n\r\n[GUEST]\r\n" + guest + "\r\n";
    };
    std::string const alice = "alice=" + Legacy("alice", "Alices-pass");
    std::string const guest = "guest=" + Legacy("guest", "Guests-pass");
    std::string const before = document(alice, "bob=" + Legacy("bob", "Bobs-pass"), guest);
    WriteFile(dir.File("users.ini"), before);
    std::string const listing = "USERNAME \tROLE\n========================\nalice \t\tadmin\nbob \t\toperator\n";

    struct Step
    {
        std::vector<std::string> args;
        std::string out;
        std::string err = "";
    };
    auto run = [&dir](Step const& step) {
        ProcessResult const result = RunProcess(kTool, step.args, dir.Path());
        std::string const name = step.args[1] + " " + (step.args.size() > 2 ? step.args[2] : "");
        EXPECT_EQ(result.out, step.out) << name;
        EXPECT_EQ(result.err, step.err) << name;
        EXPECT_EQ(result.exitCode, step.out == kWrongLogin ? 1 : 0) << name;
    };
    run({{"server.ini", "-l"}, listing + "guest \t\tguest\n"});
    run({{"server.ini", "-p", "bob", "Bobs-new-pass"}, ""});
    std::string const after = ReadFile(dir.File("users.ini"));
    std::string const bob = StoredValue(after, "bob");
    EXPECT_TRUE(HasForm(bob, kCheap, "bob", "Bobs-new-pass"));
    EXPECT_EQ(after, document(alice, "bob=" + bob, guest)) << "only bob's value changes";
    Step const steps[] = {
        {{"server.ini", "-l"}, listing + "guest \t\tguest\n"},
        {{"server.ini", "-v", "bob", "Bobs-new-pass"}, "operator\n"},
        {{"server.ini", "-v", "bob", "Bobs-pass"}, kWrongLogin},
        {{"server.ini", "-v", "alice", "Alices-pass"}, "admin\n"},
        // The user name is no part of an Argon2id value: no reminder.
        {{"server.ini", "-r", "bob", "robert"}, ""},
        {{"server.ini", "-v", "robert", "Bobs-new-pass"}, "operator\n"},
        {{"server.ini", "-r", "guest", "visitor"},
         "",
         "User 'visitor' in 'users.ini' needs a new password (-p) before it can log in.\n"},
        {{"server.ini", "-v", "visitor", "Guests-pass"}, kWrongLogin},
    };
    for (Step const& step : steps)
        run(step);

    // Verification takes the form from the value, not from the setting.
    WriteFile(dir.File("server.ini"), kConfig);
    run({{"server.ini", "-v", "robert", "Bobs-new-pass"}, "operator\n"});
    run({{"server.ini", "-v", "alice", "Alices-pass"}, "admin\n"});
}

// An Argon2id value whose memory cannot be had is code 10 for a change and
// a wrong login for -v; nothing is written.
TEST(PasswordEncodingCommandLineTest, MemoryThatCannotBeHad)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    // 64 MiB for each value at the default limits, under a limit of 30 MiB.
    WriteFile(dir.File("server.ini"), kConfig + "PASSWORD_ENCODING=ARGON2ID\n");
    std::string const value = "$argon2id$v=19$m=65536,t=2,p=1$VnlyT3BjVWFBdXRoLTE2Yg$"
                              "2wGRnPMZNEjm5F+2Jfg2+3cb9vkG6i16wdQe0AYdgKM";
    std::string const users = "[ADMIN]\r\nalice=" + Legacy("alice", "Alices-pass") + "\r\nada=" + value + "\r\n";
    WriteFile(dir.File("users.ini"), users);
    auto limitMemory = [] {
        struct rlimit const limit = {30 << 20, 30 << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(126);
    };
    struct
    {
        std::vector<std::string> args;
        std::string out;
    } const rows[] = {
        {{"server.ini", "-p", "alice", "Alices-new-pass"}, "Error: Password cannot be encoded. (10)\n\n"},
        {{"server.ini", "-c", "erin", "Erins-pass1", "guest"}, "Error: Password cannot be encoded. (10)\n\n"},
        {{"server.ini", "-v", "ada", "alice-pass1"}, kWrongLogin},
    };
    for (auto const& row : rows) {
        ProcessResult const result = RunProcess(kTool, row.args, dir.Path(), limitMemory);
        EXPECT_EQ(result.out, row.out) << row.args[1];
        EXPECT_EQ(result.err, "") << row.args[1];
        EXPECT_EQ(result.exitCode, 1) << row.args[1];
        EXPECT_TRUE(ReadFile(dir.File("users.ini")) == users) << row.args[1];
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini") << row.args[1];
    }
    // Without the limit the same runs succeed; ada's value is the password
    // alice-pass1 under the default pepper.
    ProcessResult result = RunProcess(kTool, {"server.ini", "-p", "alice", "Alices-new-pass"}, dir.Path());
    EXPECT_EQ(result.exitCode, 0) << result.out;
    if (std::string(VYR_TEST_ENCODING_PEPPER) == "q7m2x9k4t1") {
        result = RunProcess(kTool, {"server.ini", "-v", "ada", "alice-pass1"}, dir.Path());
        EXPECT_EQ(result.out, "admin\n");
    }
#endif
}

} // namespace

namespace {

// One run of the tool, waited for by a process of its own that runs no other
// child: its exit status and the most memory it held at once, in KiB (the
// child's peak resident size). -1 for both when the run could not be had.
std::pair<int, long> RunAndPeak(std::vector<std::string> const& args, std::string const& directory)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {-1, -1};
    pid_t const helper = ::fork();
    if (helper == 0) {
        ::close(channel[0]);
        ProcessResult const result = RunProcess(kTool, args, directory);
        struct rusage usage = {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        long const report[2] = {result.exitCode, usage.ru_maxrss};
        ssize_t const written = ::write(channel[1], report, sizeof report);
        ::_exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    ::close(channel[1]);
    long report[2] = {-1, -1};
    ssize_t const got = helper > 0 ? ::read(channel[0], report, sizeof report) : -1;
    ::close(channel[0]);
    int status = 0;
    if (helper > 0)
        ::waitpid(helper, &status, 0);
    if (got != static_cast<ssize_t>(sizeof report))
        return {-1, -1};
    return {static_cast<int>(report[0]), report[1]};
}

} // namespace

// -c of a user that exists computes no Argon2id value: the user is looked
// for first. Seen in memory, not time: a value at these limits fills 128 MiB,
// which a -p of the same file holds at its peak and the refused -c does not.
TEST(PasswordEncodingCommandLineTest, CreateOfAnExistingUserComputesNoValue)
{
    TempDir dir;
    WriteFile(dir.File("server.ini"),
              kConfig + "PASSWORD_ENCODING=ARGON2ID\nARGON2ID_OPSLIMIT=1\nARGON2ID_MEMLIMIT_KIB=131072\n");
    std::string const users = "[ADMIN]\r\nalice=" + Legacy("alice", "Alices-pass") + "\r\n";
    WriteFile(dir.File("users.ini"), users);
    std::pair<int, long> const create = RunAndPeak({"server.ini", "-c", "alice", "Alices-pass2", "guest"}, dir.Path());
    EXPECT_EQ(create.first, 1);
    EXPECT_TRUE(ReadFile(dir.File("users.ini")) == users);
    std::pair<int, long> const change = RunAndPeak({"server.ini", "-p", "alice", "Alices-pass2"}, dir.Path());
    EXPECT_EQ(change.first, 0);
    EXPECT_GT(create.second, 0);
    // Half the value's memory: room for what else either run holds.
    EXPECT_GT(change.second - create.second, 64 * 1024) << create.second << " KiB against " << change.second;
}
