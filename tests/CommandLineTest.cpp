// Runs the built VyrOpcUaAuth as a real process in a fresh directory and
// compares its standard output, its exit status and the credentials file it
// leaves behind, byte for byte.

#include "VyrOpcUaAuth/Version.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/auth/EncodingFingerprint.h"
#include "auth/PasswordEncoding.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using VyrTest::ChildProcess;
using VyrTest::Eventually;
using VyrTest::HeldLock;
using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::StoredValue;
using VyrTest::TempDir;
using VyrTest::TerminalProcess;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;

std::string const kUsage = "Usage:\nVyrOpcUaAuth configFile <action>\nVyrOpcUaAuth -h | --help | --version\n\n"
                           "configFile - Path to the server's configuration file, which names the credentials file.\n\n"
                           "Actions:\nCreate user:\t-c username password <role>\nChange pass:\t-p username password\n"
                           "Change role:\t-a username <role>\nRename user:\t-r username new_username\n"
                           "Delete user:\t-d username\nList users:\t-l\nVerify user:\t-v username password\n"
                           "Lock user:\t-L username\nUnlock user:\t-U username\nUser status:\t-S username\n"
                           "Initial pass:\t-i username password <role>\nSet setting:\t-s username <setting>\n"
                           "Clear setting:\t-u username <setting>\nDescribe user:\t-D username description\n\n"
                           "Role: admin | operator | guest\n"
                           "Setting: disabled | must-change-password | no-delete | no-change-by-user\n"
                           "Password: - to type it at a prompt, or to read one line of standard input\n\n";
std::string const kVersion = std::string("VyrOpcUaAuth ") + VYR_OPCUAAUTH_VERSION +
                             "\nEncoding fingerprint: " + Vyr::Auth::EncodingFingerprint() + "\n";
std::string const kUnknownAction = "Unknown action.\n\n" + kUsage;
std::string const kBadCount = "Bad parameter count.\n\n" + kUsage;
std::string const kListHeader = "USERNAME \tROLE\n========================\n";
std::string const kConfigError = "Error in parsing config file 'server.ini'.\n\n";
std::string const kLoadError = "Error in parsing file 'users.ini'.\n\n";

std::string const kConfig =
    "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nOPTIONAL_ENCODING_SALT=\n";

std::string Error(int code, std::string const& text)
{
    return "Error: " + text + " (" + std::to_string(code) + ")\n\n";
}

std::string const kPasswordLength = Error(1, "Password have to be between 5 and 30 characters length.");
std::string const kUserNameLength = Error(2, "Username have to be between 2 and 20 characters length.");
std::string const kWriteFailed = Error(3, "Changes cannot be written to INI file.");
std::string const kNoSuchUser = Error(4, "User does not exist.");
std::string const kUserExists = Error(5, "User already exist.");
std::string const kUnknownRole = Error(6, "Unknown role.");
std::string const kUnsafeName =
    Error(8, "Username cannot contain '=', CR or LF, or start with ';' or '['. Username cannot contain control "
             "characters.");
std::string const kWrongLogin = Error(9, "Wrong user name or password.");

// What -r prints on standard error after renaming a user to `newName`.
std::string Reminder(std::string const& newName)
{
    return "User '" + newName + "' in 'users.ini' needs a new password (-p) before it can log in.\n";
}

// What -v prints on standard error for a locked user.
std::string LockedNote(std::string const& userName)
{
    return "User '" + userName + "' in 'users.ini' is locked (-U unlocks it).\n";
}

// The encoding the tool must store. The encoding itself is checked against
// known answers in CredentialStoreTest; here it only has to be the same.
std::string Encoding(std::string const& userName, std::string const& password,
                     std::string const& salt = Vyr::Auth::DefaultSalt())
{
    static TempDir dir;
    static bool const written = (WriteFile(dir.File("empty.ini"), ""), true);
    (void)written;
    bool ok = false;
    Vyr::Auth::CredentialStore store(dir.File("empty.ini"), ok, salt);
    return store.EncodePassword(userName, password);
}

using Users = std::vector<std::pair<std::string, std::string>>;

// A credentials file with the three role sections, as a save writes it, or
// with another line end as a hand-edited file may have it.
std::string Document(Users const& admin, Users const& operators, Users const& guests,
                     std::string const& lineEnd = "\r\n")
{
    std::string text;
    char const* const names[] = {"ADMIN", "OPERATOR", "GUEST"};
    Users const* const sections[] = {&admin, &operators, &guests};
    for (int i = 0; i < 3; ++i) {
        text += std::string(i > 0 ? lineEnd : "") + "[" + names[i] + "]" + lineEnd;
        for (auto const& user : *sections[i])
            text += user.first + "=" + user.second + lineEnd;
    }
    return text;
}

// Stored encodings of the users of the base file.
std::string const kA(32, 'A');
std::string const kB(32, 'B');
std::string const kC(32, 'C');
std::string const kD(32, 'D');

std::string const kBase = Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{"dave", kD}});
std::string const kBaseLF = Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{"dave", kD}}, "\n");

void LimitFileSize()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 16;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(126);
}

struct Row
{
    std::string name;
    std::vector<std::string> args;     // after the program name
    std::optional<std::string> before; // users.ini; none: no such file
    std::string out;                   // standard output, exactly
    int status;
    std::optional<std::string> after = std::nullopt; // users.ini afterwards; none: as before
    bool saveFails = false;                          // a file-size limit makes every save fail
    std::string config = kConfig;                    // server.ini
    // Standard error, exactly; none: empty on success, not looked at on failure.
    std::optional<std::string> err = std::nullopt;
};

void CheckRow(Row const& row)
{
    TempDir dir;
    WriteFile(dir.File("server.ini"), row.config);
    if (row.before)
        WriteFile(dir.File("users.ini"), *row.before);

    ProcessResult const result =
        RunProcess(kTool, row.args, dir.Path(), row.saveFails ? LimitFileSize : std::function<void()>());
    EXPECT_EQ(result.out, row.out) << row.name;
    EXPECT_EQ(result.exitCode, row.status) << row.name << "\nstandard error: " << result.err;
    if (row.err || row.status == 0) {
        EXPECT_EQ(result.err, row.err.value_or("")) << row.name;
    }

    if (row.before) {
        EXPECT_EQ(ReadFile(dir.File("users.ini")), row.after.value_or(*row.before)) << row.name;
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini") << row.name;
    } else {
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini") << row.name;
    }
}

TEST(CommandLineTest, ArgumentsConfigurationAndLoading)
{
    Row const rows[] = {
        // The argument count is checked before any file is opened.
        {"program name only", {}, kBase, kUsage, 1},
        {"config path only, config missing", {"missing.ini"}, kBase, kUsage, 1},
        {"seven arguments, config missing", {"missing.ini", "-c", "erin", "Passw0rd!", "guest", "x"}, kBase, kUsage, 1},
        {"seven arguments", {"server.ini", "-c", "erin", "Passw0rd!", "guest", "x"}, kBase, kUsage, 1},

        // Help and version are the only argument; nothing else reads no file.
        {"-h", {"-h"}, kBase, kUsage, 0},
        {"--help", {"--help"}, kBase, kUsage, 0},
        {"--version", {"--version"}, kBase, kVersion, 0},
        {"-H", {"-H"}, kBase, kUsage, 1},
        {"-help", {"-help"}, kBase, kUsage, 1},
        {"--version with an action", {"--version", "-l"}, kBase, "Error in parsing config file '--version'.\n\n", 1},

        // The configuration, then the credentials file, before the action.
        {"config missing", {"missing.ini", "-l"}, kBase, "Error in parsing config file 'missing.ini'.\n\n", 1},
        {"config missing, unknown action",
         {"./missing.ini", "-x"},
         kBase,
         "Error in parsing config file './missing.ini'.\n\n",
         1},
        {"config without credentials path",
         {"server.ini", "-l"},
         kBase,
         "Parameter CREDENTIALS_INI_PATH was not found.\n\n" + kConfigError,
         1,
         std::nullopt,
         false,
         "[APPLICATION]\nUSE_RELATIVE_PATH=NO\n[AUTH]\nCREDENTIALS_INI_PATH=\nOPTIONAL_ENCODING_SALT=x\n"},
        {"config with a structure error",
         {"server.ini", "-l"},
         kBase,
         kConfigError,
         1,
         std::nullopt,
         false,
         "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nbroken line\n"},
        {"config with a lower-case boolean",
         {"server.ini", "-l"},
         kBase,
         kConfigError,
         1,
         std::nullopt,
         false,
         "[APPLICATION]\nUSE_RELATIVE_PATH=yes\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n"},
        {"credentials missing, unknown action", {"server.ini", "-x"}, std::nullopt, kLoadError, 1},
        {"credentials missing, create",
         {"server.ini", "-c", "erin", "Passw0rd!", "guest"},
         std::nullopt,
         kLoadError,
         1},
        {"credentials invalid, bad count", {"server.ini", "-l", "extra"}, "[ADMIN]\nalice\n", kLoadError, 1},
        {"credentials with a user twice in a section", {"server.ini", "-d", "a"}, "[ADMIN]\na=A\na=B\n", kLoadError, 1},

        // The action word is compared whole and case-sensitively.
        {"upper-case action", {"server.ini", "-C", "erin", "Passw0rd!", "guest"}, kBase, kUnknownAction, 1},
        {"two dashes", {"server.ini", "--c", "erin", "Passw0rd!", "guest"}, kBase, kUnknownAction, 1},
        {"trailing blank", {"server.ini", "-l "}, kBase, kUnknownAction, 1},
        {"empty action", {"server.ini", ""}, kBase, kUnknownAction, 1},
        {"documented but unknown", {"server.ini", "-h"}, kBase, kUnknownAction, 1},

        {"list with an operand", {"server.ini", "-l", "extra"}, kBase, kBadCount, 1},
        {"create without role", {"server.ini", "-c", "erin", "Passw0rd!"}, kBase, kBadCount, 1},
        {"change password without password", {"server.ini", "-p", "alice"}, kBase, kBadCount, 1},
        {"change role with an extra operand", {"server.ini", "-a", "alice", "guest", "x"}, kBase, kBadCount, 1},
        {"rename without new name", {"server.ini", "-r", "alice"}, kBase, kBadCount, 1},
        {"delete without user", {"server.ini", "-d"}, kBase, kBadCount, 1},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

TEST(CommandLineTest, Listing)
{
    // Lines enough for several blocks of output, one of them escaped, in a
    // section with a second header after another section's: the listing's
    // order is then not the file's.
    std::string many = "[OPERATOR]\n";
    std::string operators, admins;
    for (int i = 0; i < 1500; ++i) {
        std::string const name = "operator-" + std::to_string(i) + std::string(40, 'o');
        many += name + "=A\n";
        operators += name + " \t\toperator\n";
    }
    many += "[ADMIN]\n";
    for (int i = 0; i < 1500; ++i) {
        std::string const name = "admin-" + std::to_string(i) + (i == 700 ? "\x1b[2J" : std::string(40, 'a'));
        many += name + "=B\n";
        admins += (i == 700 ? "admin-700\\x1b[2J" : name) + " \t\tadmin\n";
    }
    many += "[OPERATOR]\nlast=C\n";
    operators += "last \t\toperator\n";
    Row const rows[] = {
        {"several blocks of output, a section under two headers",
         {"server.ini", "-l"},
         many,
         kListHeader + operators + admins,
         0},
        {"three roles",
         {"server.ini", "-l"},
         kBase,
         kListHeader + "alice \t\tadmin\nbob \t\toperator\ncarol \t\toperator\ndave \t\tguest\n",
         0},
        {"no users", {"server.ini", "-l"}, "", kListHeader, 0},
        {"file order, missing role sections last",
         {"server.ini", "-l"},
         "[GUEST]\ng1=A\ng2=B\n[ADMIN]\na=C\n",
         kListHeader + "g1 \t\tguest\ng2 \t\tguest\na \t\tadmin\n",
         0},
        // A name longer than the blocks the listing is printed in, between
        // two short ones.
        {"name longer than a block of output",
         {"server.ini", "-l"},
         "[ADMIN]\na=A\n" + std::string(70000, 'n') + "=B\nz=C\n",
         kListHeader + "a \t\tadmin\n" + std::string(70000, 'n') + " \t\tadmin\nz \t\tadmin\n",
         0},
        // Listing stops at a section that is not a role, printing no user.
        {"section that is not a role", {"server.ini", "-l"}, "[ADMIN]\nalice=A\n[Guest]\ng=B\n", kUnknownRole, 1},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// Output into a pipe whose reader is gone ends the run by SIGPIPE, as for
// any writer of a pipeline, with nothing said: the listing at its first
// block, any other run at its end.
TEST(CommandLineTest, OutputWhoseReaderIsGoneEndsTheRunBySigpipe)
{
    struct Case
    {
        char const* name;
        std::vector<std::string> args;
        std::string after; // users.ini afterwards
    } const cases[] = {
        {"listing", {"server.ini", "-l"}, kBase},
        {"status line", {"server.ini", "-S", "bob"}, kBase},
        {"refused change", {"server.ini", "-d", "nobody"}, kBase},
    };
    for (Case const& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        WriteFile(dir.File("server.ini"), kConfig);
        WriteFile(dir.File("users.ini"), kBase);
        ProcessResult const result = RunProcess(kTool, row.args, dir.Path(), [] {
            int gone[2];
            if (::pipe(gone) != 0 || ::close(gone[0]) != 0 || ::dup2(gone[1], 1) != 1)
                ::_exit(126);
        });
        EXPECT_EQ(SIGPIPE, result.signal);
        EXPECT_EQ("", result.err);
        EXPECT_EQ(row.after, ReadFile(dir.File("users.ini")));
        EXPECT_EQ("server.ini users.ini", VyrTest::ListDirectory(dir.Path()));
    }
}

TEST(CommandLineTest, EveryResultCodeOfEveryAction)
{
    std::string const erin = Encoding("erin", "Passw0rd!");
    std::string const long30(30, 'p');
    std::string const long31(31, 'p');
    std::string const name20(20, 'n');
    std::string const name21(21, 'n');
    Row const rows[] = {
        {"create appends to its section",
         {"server.ini", "-c", "erin", "Passw0rd!", "operator"},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}, {"erin", erin}}, {{"dave", kD}})},
        {"create user of another role", {"server.ini", "-c", "bob", "Passw0rd!", "admin"}, kBase, kUserExists, 1},
        {"create user in other case",
         {"server.ini", "-c", "Bob", "Passw0rd!", "admin"},
         kBase,
         "",
         0,
         Document({{"alice", kA}, {"Bob", Encoding("Bob", "Passw0rd!")}}, {{"bob", kB}, {"carol", kC}},
                  {{"dave", kD}})},
        {"create capitalised role", {"server.ini", "-c", "erin", "Passw0rd!", "Admin"}, kBase, kUnknownRole, 1},
        {"create section name as role", {"server.ini", "-c", "erin", "Passw0rd!", "GUEST"}, kBase, kUnknownRole, 1},
        {"create: role checked before existence",
         {"server.ini", "-c", "bob", "Passw0rd!", "root"},
         kBase,
         kUnknownRole,
         1},
        {"create, save fails",
         {"server.ini", "-c", "erin", "Passw0rd!", "guest"},
         kBase,
         kWriteFailed,
         1,
         std::nullopt,
         true},

        {"change password",
         {"server.ini", "-p", "alice", "N3wSecret"},
         kBase,
         "",
         0,
         Document({{"alice", Encoding("alice", "N3wSecret")}}, {{"bob", kB}, {"carol", kC}}, {{"dave", kD}})},
        {"password of 5",
         {"server.ini", "-p", "carol", "12345"},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", Encoding("carol", "12345")}}, {{"dave", kD}})},
        {"password of 30",
         {"server.ini", "-p", "dave", long30},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{"dave", Encoding("dave", long30)}})},
        {"password of 4", {"server.ini", "-p", "alice", "1234"}, kBase, kPasswordLength, 1},
        {"password of 31, user missing", {"server.ini", "-p", "nobody", long31}, kBase, kPasswordLength, 1},
        {"change password, user missing", {"server.ini", "-p", "nobody", "12345"}, kBase, kNoSuchUser, 1},
        {"change password keeps the lock and the settings block",
         {"server.ini", "-p", "carol", "12345"},
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", "!{NC:Pump 3}" + kC}}, {{"dave", kD}}),
         "",
         0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", "!{NC:Pump 3}" + Encoding("carol", "12345")}},
                  {{"dave", kD}})},
        {"change password, save fails",
         {"server.ini", "-p", "alice", "N3wSecret"},
         kBase,
         kWriteFailed,
         1,
         std::nullopt,
         true},

        {"change role moves to the end",
         {"server.ini", "-a", "bob", "guest"},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"carol", kC}}, {{"dave", kD}, {"bob", kB}})},
        {"change to the same role saves in place", {"server.ini", "-a", "bob", "operator"}, kBaseLF, "", 0, kBase},
        {"change role, user missing", {"server.ini", "-a", "nobody", "admin"}, kBase, kNoSuchUser, 1},
        {"change role, capitalised role", {"server.ini", "-a", "alice", "Guest"}, kBase, kUnknownRole, 1},
        {"change role: role checked before existence",
         {"server.ini", "-a", "nobody", "guests"},
         kBase,
         kUnknownRole,
         1},
        {"change role, save fails", {"server.ini", "-a", "bob", "guest"}, kBase, kWriteFailed, 1, std::nullopt, true},

        {"rename keeps place and encoding",
         {"server.ini", "-r", "bob", "bobby"},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"bobby", kB}, {"carol", kC}}, {{"dave", kD}}),
         false,
         kConfig,
         Reminder("bobby")},
        {"rename to 2 characters",
         {"server.ini", "-r", "carol", "cc"},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"bob", kB}, {"cc", kC}}, {{"dave", kD}}),
         false,
         kConfig,
         Reminder("cc")},
        {"rename to 20 characters",
         {"server.ini", "-r", "dave", name20},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{name20, kD}}),
         false,
         kConfig,
         Reminder(name20)},
        {"rename to the same name saves", {"server.ini", "-r", "nobody", "nobody"}, kBaseLF, "", 0, kBase},
        {"rename to 1 character", {"server.ini", "-r", "bob", "b"}, kBase, kUserNameLength, 1},
        {"rename to 21 characters, user missing", {"server.ini", "-r", "nobody", name21}, kBase, kUserNameLength, 1},
        {"rename to a user of another role", {"server.ini", "-r", "bob", "alice"}, kBase, kUserExists, 1},
        {"rename missing user to an existing name", {"server.ini", "-r", "nobody", "dave"}, kBase, kUserExists, 1},
        {"rename, user missing", {"server.ini", "-r", "nobody", "somebody"}, kBase, kNoSuchUser, 1},
        {"rename, save fails", {"server.ini", "-r", "bob", "bobby"}, kBase, kWriteFailed, 1, std::nullopt, true},

        {"delete",
         {"server.ini", "-d", "bob"},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"carol", kC}}, {{"dave", kD}})},
        {"delete, user missing", {"server.ini", "-d", "Alice"}, kBase, kNoSuchUser, 1},
        {"delete a user whose settings say NoDelete",
         {"server.ini", "-d", "bob"},
         Document({{"alice", kA}}, {{"bob", "!{N}" + kB}, {"carol", kC}}, {{"dave", kD}}, "\n"),
         Error(14, "User cannot be deleted."),
         1},
        {"delete a user with other settings",
         {"server.ini", "-d", "bob"},
         Document({{"alice", kA}}, {{"bob", "{CM}" + kB}, {"carol", kC}}, {{"dave", kD}}),
         "",
         0,
         Document({{"alice", kA}}, {{"carol", kC}}, {{"dave", kD}})},
        {"delete, save fails", {"server.ini", "-d", "bob"}, kBase, kWriteFailed, 1, std::nullopt, true},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// Names that would not read back as the same key, or would plant lines.
TEST(CommandLineTest, UnstorableUserNamesAreRefused)
{
    std::string const planted = "x\n[ADMIN]\nx";
    std::string const withBracket = Document({{"alice", kA}}, {{"bob", "x]"}, {"carol", kC}}, {{"dave", kD}});
    Row const rows[] = {
        {"create with '='", {"server.ini", "-c", "a=b", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create with CR", {"server.ini", "-c", "a\rb", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create with LF", {"server.ini", "-c", "a\nb", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create with leading ';'", {"server.ini", "-c", ";x", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create planting an admin", {"server.ini", "-c", planted, "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create: role checked first", {"server.ini", "-c", "a=b", "Passw0rd!", "root"}, kBase, kUnknownRole, 1},
        {"rename to '='", {"server.ini", "-r", "bob", "a=b"}, kBase, kUnsafeName, 1},
        {"rename to a planted admin", {"server.ini", "-r", "bob", planted}, kBase, kUnsafeName, 1},
        {"rename to leading ';'", {"server.ini", "-r", "nobody", ";x"}, kBase, kUnsafeName, 1},
        {"rename: length checked first", {"server.ini", "-r", "bob", "="}, kBase, kUserNameLength, 1},
        {"create with leading '['", {"server.ini", "-c", "[b", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        // A value that ends with ']' would make "[b=...]" a section header.
        {"rename to leading '['", {"server.ini", "-r", "bob", "[b"}, withBracket, kUnsafeName, 1},
        {"'[' inside is fine",
         {"server.ini", "-r", "bob", "b[b"},
         withBracket,
         "",
         0,
         Document({{"alice", kA}}, {{"b[b", "x]"}, {"carol", kC}}, {{"dave", kD}}),
         false,
         kConfig,
         Reminder("b[b")},
        {"';' inside is fine",
         {"server.ini", "-r", "bob", "b;b"},
         kBase,
         "",
         0,
         Document({{"alice", kA}}, {{"b;b", kB}, {"carol", kC}}, {{"dave", kD}}),
         false,
         kConfig,
         Reminder("b;b")},
        // Control bytes, which would drive the terminal of whoever lists the
        // users; bytes from 0x80 on are taken.
        {"create retitling the terminal",
         {"server.ini", "-c", "x\x1b]0;pwned\x07", "Passw0rd!", "admin"},
         kBase,
         kUnsafeName,
         1},
        {"create clearing the screen", {"server.ini", "-c", "x\x1b[2J", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create with TAB", {"server.ini", "-c", "a\tb", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create with DEL", {"server.ini", "-c", "ab\x7f", "Passw0rd!", "guest"}, kBase, kUnsafeName, 1},
        {"create with byte 1",
         {"server.ini", "-c",
          "\x01"
          "ab",
          "Passw0rd!", "guest"},
         kBase,
         kUnsafeName,
         1},
        {"rename to ESC", {"server.ini", "-r", "bob", "b\x1b[2J"}, kBase, kUnsafeName, 1},
        {"rename to TAB", {"server.ini", "-r", "bob", "b\tb"}, kBase, kUnsafeName, 1},
        {"rename to DEL", {"server.ini", "-r", "bob", "\x7f\x7f"}, kBase, kUnsafeName, 1},
        {"rename to byte 1, user missing", {"server.ini", "-r", "nobody", "b\x01"}, kBase, kUnsafeName, 1},
        {"bytes from 0x80 on are fine",
         {"server.ini", "-r", "bob",
          "b\xc3\xa9"
          "b"},
         kBase,
         "",
         0,
         Document({{"alice", kA}},
                  {{"b\xc3\xa9"
                    "b",
                    kB},
                   {"carol", kC}},
                  {{"dave", kD}}),
         false,
         kConfig,
         Reminder("b\xc3\xa9"
                  "b")},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// Names written into the file by hand with control bytes still work, and
// every place that prints one, or a section name, escapes its control bytes:
// whoever may write the file cannot drive the administrator's terminal.
TEST(CommandLineTest, ControlBytesOfStoredNamesPrintEscaped)
{
    std::string const title = "t\x1b]0;pwned\x07";
    std::string const clear = "c\x1b[2J";
    std::string const tab = "a\tb";
    std::string const del = "d\x7f";
    std::string const one = "\x01x";
    std::string const titleValue = Encoding(title, "Passw0rd!");
    std::string const users =
        Document({{title, titleValue}, {clear, "!" + kB}}, {{tab, kC}, {"back\\slash", kD}}, {{del, kA}, {one, kB}});
    std::string const listing = kListHeader + "t\\x1b]0;pwned\\x07 \t\tadmin\nc\\x1b[2J \t\tadmin\n"
                                              "a\\x09b \t\toperator\nback\\slash \t\toperator\n"
                                              "d\\x7f \t\tguest\n\\x01x \t\tguest\n";
    std::string const otherSection = "[ADMIN]\nalice=A\n[X\x1b[2J\x07]\ng=B\n";
    Row const rows[] = {
        {"listing", {"server.ini", "-l"}, users, listing, 0},
        {"login", {"server.ini", "-v", title, "Passw0rd!"}, users, "admin\n", 0},
        {"status of a title sequence",
         {"server.ini", "-S", title},
         users,
         "t\\x1b]0;pwned\\x07 admin active legacy\n",
         0},
        {"status of a locked name that clears the screen",
         {"server.ini", "-S", clear},
         users,
         "c\\x1b[2J admin locked legacy\n",
         0},
        {"status of TAB", {"server.ini", "-S", tab}, users, "a\\x09b operator active legacy\n", 0},
        {"status of DEL", {"server.ini", "-S", del}, users, "d\\x7f guest active legacy\n", 0},
        {"status of byte 1", {"server.ini", "-S", one}, users, "\\x01x guest active legacy\n", 0},
        {"status of a backslash",
         {"server.ini", "-S", "back\\slash"},
         users,
         "back\\slash operator active legacy\n",
         0},
        {"a locked user's note",
         {"server.ini", "-v", clear, "Passw0rd!"},
         users,
         kWrongLogin,
         1,
         std::nullopt,
         false,
         kConfig,
         "User 'c\\x1b[2J' in 'users.ini' is locked (-U unlocks it).\n"},
        {"a section that is not a role",
         {"server.ini", "-l"},
         otherSection,
         kUnknownRole,
         1,
         std::nullopt,
         false,
         kConfig,
         "Section [X\\x1b[2J\\x07] in 'users.ini' is not a role section (ADMIN, OPERATOR, GUEST).\n"},
        // Such a name still takes every change.
        {"rename away from a control byte",
         {"server.ini", "-r", tab, "ab"},
         users,
         "",
         0,
         Document({{title, titleValue}, {clear, "!" + kB}}, {{"ab", kC}, {"back\\slash", kD}}, {{del, kA}, {one, kB}}),
         false,
         kConfig,
         Reminder("ab")},
        {"delete",
         {"server.ini", "-d", one},
         users,
         "",
         0,
         Document({{title, titleValue}, {clear, "!" + kB}}, {{tab, kC}, {"back\\slash", kD}}, {{del, kA}})},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// -c applies the rules of -p and -r, in this order: role, name length, name
// characters, password length, then existence.
TEST(CommandLineTest, CreateChecksLengthsAfterTheRoleAndBeforeExistence)
{
    std::string const name20(20, 'n');
    std::string const password30(30, 'p');
    auto created = [](std::string const& name, std::string const& password) {
        return Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}},
                        {{"dave", kD}, {name, Encoding(name, password)}});
    };
    Row const rows[] = {
        {"name of 1", {"server.ini", "-c", "e", "Passw0rd!", "guest"}, kBase, kUserNameLength, 1},
        {"name of 21", {"server.ini", "-c", std::string(21, 'n'), "Passw0rd!", "guest"}, kBase, kUserNameLength, 1},
        {"empty name", {"server.ini", "-c", "", "Passw0rd!", "guest"}, kBase, kUserNameLength, 1},
        {"name of 2", {"server.ini", "-c", "ee", "Passw0rd!", "guest"}, kBase, "", 0, created("ee", "Passw0rd!")},
        {"name of 20", {"server.ini", "-c", name20, "Passw0rd!", "guest"}, kBase, "", 0, created(name20, "Passw0rd!")},
        {"empty password", {"server.ini", "-c", "erin", "", "guest"}, kBase, kPasswordLength, 1},
        {"password of 1", {"server.ini", "-c", "erin", "p", "guest"}, kBase, kPasswordLength, 1},
        {"password of 4", {"server.ini", "-c", "erin", "1234", "guest"}, kBase, kPasswordLength, 1},
        {"password of 31", {"server.ini", "-c", "erin", std::string(31, 'p'), "guest"}, kBase, kPasswordLength, 1},
        // The encoding would take the first 64 bytes alone: no name, salt or pepper.
        {"password of 70", {"server.ini", "-c", "erin", std::string(70, 'p'), "guest"}, kBase, kPasswordLength, 1},
        {"password of 5", {"server.ini", "-c", "erin", "12345", "guest"}, kBase, "", 0, created("erin", "12345")},
        {"password of 30",
         {"server.ini", "-c", "erin", password30, "guest"},
         kBase,
         "",
         0,
         created("erin", password30)},

        {"role before the name length", {"server.ini", "-c", "e", "p", "root"}, kBase, kUnknownRole, 1},
        {"name length before its characters", {"server.ini", "-c", "=", "p", "guest"}, kBase, kUserNameLength, 1},
        {"name characters before the password", {"server.ini", "-c", "a=b", "p", "guest"}, kBase, kUnsafeName, 1},
        {"password before existence", {"server.ini", "-c", "bob", "p", "guest"}, kBase, kPasswordLength, 1},
        {"existence last", {"server.ini", "-c", "bob", "Passw0rd!", "guest"}, kBase, kUserExists, 1},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// Users stored with lengths that -c refuses (by hand, or by an earlier
// version) keep working with every other action.
TEST(CommandLineTest, StoredUsersOfOtherLengthsKeepWorking)
{
    std::string const long21(21, 'n');
    std::string const x = Encoding("x", "pw");
    std::string const l = Encoding(long21, "");
    std::string const stored = Document({{"x", x}}, {{long21, l}}, {});
    Row const rows[] = {
        {"verify a name of 1 with a password of 2", {"server.ini", "-v", "x", "pw"}, stored, "admin\n", 0},
        {"verify an empty password", {"server.ini", "-v", long21, ""}, stored, "operator\n", 0},
        {"list", {"server.ini", "-l"}, stored, kListHeader + "x \t\tadmin\n" + long21 + " \t\toperator\n", 0},
        {"change role", {"server.ini", "-a", "x", "guest"}, stored, "", 0, Document({}, {{long21, l}}, {{"x", x}})},
        {"rename",
         {"server.ini", "-r", long21, "yy"},
         stored,
         "",
         0,
         Document({{"x", x}}, {{"yy", l}}, {}),
         false,
         kConfig,
         Reminder("yy")},
        {"delete", {"server.ini", "-d", "x"}, stored, "", 0, Document({}, {{long21, l}}, {})},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// -v checks a login as a server does: the role word on success, code 9
// otherwise, without saying what was wrong; it never writes.
TEST(CommandLineTest, VerifyChecksALogin)
{
    std::string const users =
        Document({{"alice", Encoding("alice", "Secret99")}}, {}, {{"guest", Encoding("guest", "guest-pass4")}}, "\n");
    // LF line ends and a missing role section: a save would change both.
    std::string const handEdited =
        "[GUEST]\nguest=" + Encoding("guest", "guest-pass4") + "\n[LEGACY]\nold=" + Encoding("old", "Old-pass1") + "\n";
    Row const rows[] = {
        {"admin", {"server.ini", "-v", "alice", "Secret99"}, users, "admin\n", 0},
        {"guest", {"server.ini", "-v", "guest", "guest-pass4"}, users, "guest\n", 0},
        {"guest in a hand-edited file", {"server.ini", "-v", "guest", "guest-pass4"}, handEdited, "guest\n", 0},
        {"wrong password", {"server.ini", "-v", "alice", "Secret98"}, users, kWrongLogin, 1},
        {"password of another user", {"server.ini", "-v", "alice", "guest-pass4"}, users, kWrongLogin, 1},
        {"unknown user", {"server.ini", "-v", "erin", "Secret99"}, users, kWrongLogin, 1},
        {"user name in other case", {"server.ini", "-v", "Alice", "Secret99"}, users, kWrongLogin, 1},
        {"user outside the role sections", {"server.ini", "-v", "old", "Old-pass1"}, handEdited, kWrongLogin, 1},
        {"other salt",
         {"server.ini", "-v", "alice", "Secret99"},
         users,
         kWrongLogin,
         1,
         std::nullopt,
         false,
         "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nOPTIONAL_ENCODING_SALT=Xy12ab\n"},
        {"without a password", {"server.ini", "-v", "alice"}, users, kBadCount, 1},
        {"credentials missing", {"server.ini", "-v", "alice", "Secret99"}, std::nullopt, kLoadError, 1},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// The stored encoding covers the user name: a renamed user verifies again
// only after -p.
TEST(CommandLineTest, RenamedUserVerifiesAfterANewPassword)
{
    TempDir dir;
    WriteFile(dir.File("server.ini"), kConfig);
    WriteFile(dir.File("users.ini"), Document({}, {{"bob", Encoding("bob", "Bobs-pass")}}, {}));
    struct
    {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } const steps[] = {
        {{"server.ini", "-v", "bob", "Bobs-pass"}, "operator\n", "", 0},
        {{"server.ini", "-r", "bob", "robert"}, "", Reminder("robert"), 0},
        {{"server.ini", "-v", "robert", "Bobs-pass"}, kWrongLogin, "", 1},
        {{"server.ini", "-v", "bob", "Bobs-pass"}, kWrongLogin, "", 1},
        {{"server.ini", "-p", "robert", "Bobs-pass"}, "", "", 0},
        {{"server.ini", "-v", "robert", "Bobs-pass"}, "operator\n", "", 0},
    };
    for (auto const& step : steps) {
        ProcessResult const result = RunProcess(kTool, step.args, dir.Path());
        EXPECT_EQ(result.out, step.out) << step.args[1] << " " << step.args[2];
        EXPECT_EQ(result.err, step.err) << step.args[1] << " " << step.args[2];
        EXPECT_EQ(result.exitCode, step.status) << step.args[1] << " " << step.args[2];
    }
}

// What standard output cannot say, standard error adds, one line naming the
// file.
TEST(CommandLineTest, StandardErrorSaysWhatIsWrong)
{
    std::string const bothEnds = "; accounts\r\n[ADMIN]\r\na=A\r\n\r\n[GUEST]\r\ng=G\r\n[ADMIN]\r\nb=B\r\na=C\r\n";
    Row const rows[] = {
        {"refused boolean word",
         {"server.ini", "-l"},
         kBase,
         kConfigError,
         1,
         std::nullopt,
         false,
         "[APPLICATION]\nUSE_RELATIVE_PATH=yes\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n",
         "Invalid value 'yes' of USE_RELATIVE_PATH in configuration file 'server.ini'; use Y, YES, ON, N, NO or "
         "OFF.\n"},
        {"section that is not a role",
         {"server.ini", "-l"},
         "[ADMIN]\nalice=A\n[Guest]\ng=B\n[x]\n",
         kUnknownRole,
         1,
         std::nullopt,
         false,
         kConfig,
         "Section [Guest] in 'users.ini' is not a role section (ADMIN, OPERATOR, GUEST).\n"},
        {"user twice in a section",
         {"server.ini", "-d", "a"},
         "[ADMIN]\na=A\na=B\n",
         kLoadError,
         1,
         std::nullopt,
         false,
         kConfig,
         "Repeated key in INI file 'users.ini' on line 3.\n"},
        {"user twice, the section written twice",
         {"server.ini", "-l"},
         bothEnds,
         kLoadError,
         1,
         std::nullopt,
         false,
         kConfig,
         "Repeated key in INI file 'users.ini' on line 9.\n"},
        {"rename to the same name needs no new password",
         {"server.ini", "-r", "bob", "bob"},
         kBase,
         "",
         0,
         kBase,
         false,
         kConfig,
         ""},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// Standard input of a run: the bytes of a file, a directory (every read
// fails), or no descriptor at all.
struct Input
{
    enum Kind { Bytes, Directory, Closed, Endless } kind = Bytes; // Endless: /dev/zero
    std::string bytes;
};

Input Bytes(std::string const& bytes)
{
    return Input{Input::Bytes, bytes};
}

// The operand "-" reads the password from standard input when that is not a
// terminal: one line, without its LF or CR LF, before the configuration is
// read, and only when the action and its count take a password.
TEST(CommandLineTest, PasswordFromStandardInput)
{
    // dave's password is Daves-pass.
    std::string const dave = Encoding("dave", "Daves-pass");
    std::string const base = Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{"dave", dave}});
    auto aliceHas = [&dave](std::string const& password) {
        return Document({{"alice", Encoding("alice", password)}}, {{"bob", kB}, {"carol", kC}}, {{"dave", dave}});
    };
    struct
    {
        std::string name;
        std::vector<std::string> args;
        Input input;
        std::string out;
        std::string err;
        int status;
        std::optional<std::string> after = std::nullopt; // users.ini afterwards; none: as before
    } const rows[] = {
        {"create, LF",
         {"server.ini", "-c", "erin", "-", "guest"},
         Bytes("Erins-pass\n"),
         "",
         "",
         0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}},
                  {{"dave", dave}, {"erin", Encoding("erin", "Erins-pass")}})},
        {"change password, CR LF",
         {"server.ini", "-p", "alice", "-"},
         Bytes("N3w-secret\r\n"),
         "",
         "",
         0,
         aliceHas("N3w-secret")},
        {"change password, no line end",
         {"server.ini", "-p", "alice", "-"},
         Bytes("N3w-secret"),
         "",
         "",
         0,
         aliceHas("N3w-secret")},
        {"only the first line",
         {"server.ini", "-p", "alice", "-"},
         Bytes("N3w-secret\nsecond\n"),
         "",
         "",
         0,
         aliceHas("N3w-secret")},
        {"a CR inside stays",
         {"server.ini", "-p", "alice", "-"},
         Bytes("N3w\rsecret\n"),
         "",
         "",
         0,
         aliceHas("N3w\rsecret")},
        {"checked like an operand",
         {"server.ini", "-c", "erin", "-", "guest"},
         Bytes("1234\n"),
         kPasswordLength,
         "",
         1},
        {"an empty line is an empty password", {"server.ini", "-p", "alice", "-"}, Bytes("\n"), kPasswordLength, "", 1},
        {"verify", {"server.ini", "-v", "dave", "-"}, Bytes("Daves-pass\n"), "guest\n", "", 0},
        {"verify a wrong password", {"server.ini", "-v", "dave", "-"}, Bytes("Daves-pass \n"), kWrongLogin, "", 1},

        {"no line",
         {"server.ini", "-c", "erin", "-", "guest"},
         Bytes(""),
         "",
         "VyrOpcUaAuth: no password line on standard input.\n",
         1},
        {"a NUL byte",
         {"server.ini", "-p", "alice", "-"},
         Bytes(std::string("N3w\0secret\n", 11)),
         "",
         "VyrOpcUaAuth: the password contains a NUL byte.\n",
         1},
        // A line is read up to a length that no password comes near, and no
        // further: the input may never end.
        {"a line longer than any password",
         {"server.ini", "-p", "alice", "-"},
         Bytes(std::string(100000, 'a') + "\n"),
         kPasswordLength,
         "",
         1},
        {"input that never ends",
         {"server.ini", "-v", "dave", "-"},
         Input{Input::Endless, ""},
         "",
         "VyrOpcUaAuth: the password contains a NUL byte.\n",
         1},
        {"read error",
         {"server.ini", "-v", "dave", "-"},
         Input{Input::Directory, ""},
         "",
         "VyrOpcUaAuth: cannot read the password: Is a directory.\n",
         1},
        {"no standard input",
         {"server.ini", "-v", "dave", "-"},
         Input{Input::Closed, ""},
         "",
         "VyrOpcUaAuth: cannot read the password: Bad file descriptor.\n",
         1},
        {"read before the configuration",
         {"missing.ini", "-p", "alice", "-"},
         Bytes(""),
         "",
         "VyrOpcUaAuth: no password line on standard input.\n",
         1},

        // Not read: the action or its count takes no password, or "-" is not
        // in the password's place.
        {"bad count", {"server.ini", "-c", "erin", "-"}, Bytes(""), kBadCount, "", 1},
        {"unknown action", {"server.ini", "-x", "erin", "-"}, Bytes(""), kUnknownAction, "", 1},
        {"role word", {"server.ini", "-a", "alice", "-"}, Bytes(""), kUnknownRole, "", 1},
        {"user name", {"server.ini", "-d", "-"}, Bytes(""), kNoSuchUser, "", 1},
        {"new user name", {"server.ini", "-r", "alice", "-"}, Bytes(""), kUserNameLength, "", 1},
        {"two dashes are a password", {"server.ini", "-p", "alice", "--"}, Bytes(""), kPasswordLength, "", 1},
    };
    for (auto const& row : rows) {
        TempDir dir;
        WriteFile(dir.File("server.ini"), kConfig);
        WriteFile(dir.File("users.ini"), base);
        WriteFile(dir.File("input"), row.input.bytes);
        Input::Kind const kind = row.input.kind;
        ProcessResult const result = RunProcess(kTool, row.args, dir.Path(), [kind] {
            if (kind == Input::Closed) {
                ::close(STDIN_FILENO);
                return;
            }
            int const fd = ::open(kind == Input::Directory ? "."
                                  : kind == Input::Endless ? "/dev/zero"
                                                           : "input",
                                  O_RDONLY);
            if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0)
                ::_exit(126);
        });
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(result.exitCode, row.status) << row.name;
        EXPECT_EQ(ReadFile(dir.File("users.ini")), row.after.value_or(base)) << row.name;
    }
}

// The operand "-" with a terminal on standard input: prompts on standard
// error with the echo off, twice for a password that is stored, and leaves
// the terminal as it found it, also when a signal ends the run at the prompt;
// a run stopped at the prompt turns the echo off again when it goes on,
// whatever the shell did to the terminal meanwhile.
TEST(CommandLineTest, PasswordPrompt)
{
    // dave's password is Daves-pass.
    std::string const dave = Encoding("dave", "Daves-pass");
    std::string const base = Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{"dave", dave}});
    auto aliceHas = [&dave](std::string const& password) {
        return Document({{"alice", Encoding("alice", password)}}, {{"bob", kB}, {"carol", kC}}, {{"dave", dave}});
    };
    std::string const withErin = Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}},
                                          {{"dave", dave}, {"erin", Encoding("erin", "Erins-pass")}});
    struct
    {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> dialogue; // shown, then typed
        int signal;                                                // sent after the dialogue; 0: none
        std::string terminal;                                      // everything the terminal showed
        std::string out;
        int status;                                      // exit status; -N: signal N ended the run
        std::optional<std::string> after = std::nullopt; // users.ini afterwards; none: as before
        int stopAt = -1; // the step of the dialogue where the run is stopped and continued before typing
    } const rows[] = {
        {"create",
         {"server.ini", "-c", "erin", "-", "guest"},
         {{"Password: ", "Erins-pass\n"}, {"Retype password: ", "Erins-pass\n"}},
         0,
         "Password: \r\nRetype password: \r\n",
         "",
         0,
         withErin},
        {"change password, Enter sends CR",
         {"server.ini", "-p", "alice", "-"},
         {{"Password: ", "N3w-secret\r"}, {"Retype password: ", "N3w-secret\r"}},
         0,
         "Password: \r\nRetype password: \r\n",
         "",
         0,
         aliceHas("N3w-secret")},
        {"mismatch",
         {"server.ini", "-c", "erin", "-", "guest"},
         {{"Password: ", "Erins-pass\n"}, {"Retype password: ", "Erins-pasS\n"}},
         0,
         "Password: \r\nRetype password: \r\nVyrOpcUaAuth: the passwords do not match.\r\n",
         "",
         1},
        {"verify asks once",
         {"server.ini", "-v", "dave", "-"},
         {{"Password: ", "Daves-pass\n"}},
         0,
         "Password: \r\n",
         "guest\n",
         0},
        {"end of input at the prompt",
         {"server.ini", "-c", "erin", "-", "guest"},
         {{"Password: ", "\x04"}},
         0,
         "Password: \r\nVyrOpcUaAuth: no password line on standard input.\r\n",
         "",
         1},
        {"Ctrl-C",
         {"server.ini", "-c", "erin", "-", "guest"},
         {{"Password: ", "Eri\x03"}},
         0,
         "Password: \r\n",
         "",
         -SIGINT},
        {"SIGTERM",
         {"server.ini", "-p", "alice", "-"},
         {{"Password: ", "N3w"}},
         SIGTERM,
         "Password: \r\n",
         "",
         -SIGTERM},
        {"SIGHUP at the second prompt",
         {"server.ini", "-p", "alice", "-"},
         {{"Password: ", "N3w-secret\n"}, {"Retype password: ", ""}},
         SIGHUP,
         "Password: \r\nRetype password: \r\n",
         "",
         -SIGHUP},
        {"SIGQUIT", {"server.ini", "-p", "alice", "-"}, {{"Password: ", ""}}, SIGQUIT, "Password: \r\n", "", -SIGQUIT},
        {"SIGUSR1", {"server.ini", "-p", "alice", "-"}, {{"Password: ", ""}}, SIGUSR1, "Password: \r\n", "", -SIGUSR1},
        {"SIGALRM", {"server.ini", "-v", "dave", "-"}, {{"Password: ", ""}}, SIGALRM, "Password: \r\n", "", -SIGALRM},
        {"stopped and continued at the first prompt",
         {"server.ini", "-p", "alice", "-"},
         {{"Password: ", "N3w-secret\n"}, {"Retype password: ", "N3w-secret\n"}},
         0,
         "Password: \r\nRetype password: \r\n",
         "",
         0,
         aliceHas("N3w-secret"),
         0},
        {"stopped and continued at the second prompt",
         {"server.ini", "-p", "alice", "-"},
         {{"Password: ", "N3w-secret\n"}, {"Retype password: ", "N3w-secret\n"}},
         0,
         "Password: \r\nRetype password: \r\n",
         "",
         0,
         aliceHas("N3w-secret"),
         1},
    };
    for (auto const& row : rows) {
        TempDir dir;
        WriteFile(dir.File("server.ini"), kConfig);
        WriteFile(dir.File("users.ini"), base);

        TerminalProcess run(kTool, row.args, dir.Path()); // its terminal starts echoing
        for (std::size_t step = 0; step < row.dialogue.size(); ++step) {
            auto const& [shown, typed] = row.dialogue[step];
            ASSERT_TRUE(run.WaitFor(shown)) << row.name;
            EXPECT_FALSE(run.Echoes()) << row.name << ": the echo is on at '" << shown << "'";
            if (static_cast<int>(step) == row.stopAt) {
                // Stopped as by the shell's job control; the shell then
                // gives the terminal its own settings, echo on, until the run
                // is continued in the foreground.
                ASSERT_EQ(::kill(run.Pid(), SIGSTOP), 0) << row.name;
                ASSERT_TRUE(run.WaitStopped()) << row.name;
                run.EchoOn();
                ASSERT_EQ(::kill(run.Pid(), SIGCONT), 0) << row.name;
                EXPECT_TRUE(VyrTest::Eventually([&run] { return !run.Echoes(); }))
                    << row.name << ": the echo stays on after the run went on";
            }
            run.Type(typed);
        }
        if (row.signal != 0) {
            // The kernel hands what was written to the terminal's master to
            // its line discipline later, from a work queue, and nothing shows
            // when a line without its end has arrived: give it time to, so
            // that the signal finds the typed bytes there to drop.
            if (!row.dialogue.empty() && !row.dialogue.back().second.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_EQ(::kill(run.Pid(), row.signal), 0) << row.name;
        }
        ProcessResult const result = run.Wait();

        EXPECT_EQ(result.err, row.terminal) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.signal != 0 ? -result.signal : result.exitCode, row.status) << row.name;
        EXPECT_TRUE(run.Echoes()) << row.name << ": the echo stays off";
        EXPECT_EQ(ReadFile(dir.File("users.ini")), row.after.value_or(base)) << row.name;
    }
}

// A credentials path that names no regular file fails at once, whatever the
// action: nothing is opened (a FIFO would block, a device could be read
// forever) and nothing is created.
TEST(CommandLineTest, CredentialsPathThatIsNotARegularFile)
{
    TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.File("directory").c_str(), 0755));
    ASSERT_EQ(0, ::mkfifo(dir.File("fifo").c_str(), 0644));
    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string const socketPath = dir.File("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address));
    struct
    {
        char const* path;
        char const* kind;
    } const paths[] = {
        {"directory", "a directory"}, {"fifo", "a FIFO"}, {"socket", "a socket"}, {"/dev/zero", "a character device"}};
    for (auto const& row : paths) {
        WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=" + std::string(row.path) + "\n");
        for (std::vector<std::string> const& args :
             {std::vector<std::string>{"server.ini", "-l"}, std::vector<std::string>{"server.ini", "-d", "bob"}}) {
            ProcessResult const result = RunProcess(kTool, args, dir.Path());
            EXPECT_EQ(result.exitCode, 1) << row.path << " " << args[1];
            EXPECT_EQ(result.out, "Error in parsing file '" + std::string(row.path) + "'.\n\n") << row.path;
            EXPECT_EQ(result.err,
                      "Cannot read file '" + std::string(row.path) + "': it is " + row.kind + ", not a regular file.\n")
                << row.path << " " << args[1];
        }
    }
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "directory fifo server.ini socket");
    ::close(listener);
}

// Memory running out ends the run with status 1 and a message, not an abort,
// and the file stays as it was. A lock of a locked user finds nothing to
// write in one pass and so loads the whole document; the limit leaves too
// little room for it.
TEST(CommandLineTest, OutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    WriteFile(dir.File("server.ini"), kConfig);
    std::string users = "[ADMIN]\r\n";
    for (int i = 0; i < 300000; ++i)
        users += "user" + std::to_string(i) + "=" + (i == 7 ? "!" : "") + kA + "\r\n";
    WriteFile(dir.File("users.ini"), users);
    ProcessResult const result = RunProcess(kTool, {"server.ini", "-L", "user7"}, dir.Path(), [] {
        struct rlimit const limit = {30 << 20, 30 << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(126);
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "VyrOpcUaAuth: out of memory.\n");
    EXPECT_TRUE(ReadFile(dir.File("users.ini")) == users);
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini");
#endif
}

// Role sections that loading adds reach the file only with a successful change.
TEST(CommandLineTest, AddedRoleSectionsAreWrittenOnlyBySuccess)
{
    std::string const adminOnly = "[ADMIN]\r\nalice=" + kA + "\r\n";
    Row const rows[] = {
        {"list", {"server.ini", "-l"}, adminOnly, kListHeader + "alice \t\tadmin\n", 0},
        {"failed delete", {"server.ini", "-d", "nobody"}, adminOnly, kNoSuchUser, 1},
        {"failed create", {"server.ini", "-c", "alice", "Passw0rd!", "guest"}, adminOnly, kUserExists, 1},
        {"create",
         {"server.ini", "-c", "erin", "Passw0rd!", "guest"},
         adminOnly,
         "",
         0,
         Document({{"alice", kA}}, {}, {{"erin", Encoding("erin", "Passw0rd!")}})},
        {"create in an empty file",
         {"server.ini", "-c", "erin", "Passw0rd!", "operator"},
         "",
         "",
         0,
         Document({}, {{"erin", Encoding("erin", "Passw0rd!")}}, {})},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// A hand-edited file: comments, LF line ends, and a section that is not a
// role. Listing refuses it; every other action works and the save drops the
// comments.
TEST(CommandLineTest, HandEditedFile)
{
    std::string const edited = "; accounts of line 4\n[ADMIN]\nalice=" + kA + "\n; retired\n[LEGACY]\nold=" + kB +
                               "\n\n[GUEST]\ndave=" + kD + "\n";
    auto saved = [](std::string const& admin, std::string const& legacy, std::string const& guest,
                    std::string const& operators) {
        return "[ADMIN]\r\n" + admin + "\r\n[LEGACY]\r\n" + legacy + "\r\n[GUEST]\r\n" + guest + "\r\n[OPERATOR]\r\n" +
               operators;
    };
    std::string const alice = "alice=" + kA + "\r\n";
    std::string const old = "old=" + kB + "\r\n";
    std::string const dave = "dave=" + kD + "\r\n";
    Row const rows[] = {
        {"list", {"server.ini", "-l"}, edited, kUnknownRole, 1},
        {"create",
         {"server.ini", "-c", "erin", "Passw0rd!", "operator"},
         edited,
         "",
         0,
         saved(alice, old, dave, "erin=" + Encoding("erin", "Passw0rd!") + "\r\n")},
        {"create over a user outside the roles",
         {"server.ini", "-c", "old", "Passw0rd!", "guest"},
         edited,
         kUserExists,
         1},
        {"change password outside the roles",
         {"server.ini", "-p", "old", "N3wSecret"},
         edited,
         "",
         0,
         saved(alice, "old=" + Encoding("old", "N3wSecret") + "\r\n", dave, "")},
        {"change role out of a non-role section",
         {"server.ini", "-a", "old", "admin"},
         edited,
         "",
         0,
         saved(alice + old, "", dave, "")},
        {"rename onto a user outside the roles", {"server.ini", "-r", "alice", "old"}, edited, kUserExists, 1},
        {"delete outside the roles", {"server.ini", "-d", "old"}, edited, "", 0, saved(alice, "", dave, "")},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// A hand-edited file that puts a user name in two sections: no action
// changes that name, none logs it in, and standard error says where it
// stands at every load. Other users are changed as usual.
TEST(CommandLineTest, UserNameInTwoSections)
{
    std::string const admin = Encoding("alice", "Adm1n-pass");
    std::string const operators = Encoding("alice", "0perator-pass");
    // Lines: 1 [ADMIN], 2 alice, 3 empty, 4 [OPERATOR], 5 alice, 6 bob.
    std::string const twice = Document({{"alice", admin}}, {{"alice", operators}, {"bob", kB}}, {});
    std::string const places = "User 'alice' stands in [ADMIN] on line 2 and in [OPERATOR] on line 5 of 'users.ini'; "
                               "it cannot log in or be changed until it stands in one section only.\n";
    std::string const ambiguous = Error(13, "User stands in more than one section.");
    auto row = [&](std::string name, std::vector<std::string> args, std::string out, int status,
                   std::optional<std::string> after = std::nullopt) {
        args.insert(args.begin(), "server.ini");
        return Row{std::move(name),  std::move(args), twice,   std::move(out), status,
                   std::move(after), false,           kConfig, places};
    };
    Row const rows[] = {
        // The changes of -p and -d are tried in one pass first; that pass
        // gives such a file to the store.
        row("-p", {"-p", "alice", "N3w-secret"}, ambiguous, 1),
        row("-p with the password too short, checked first", {"-p", "alice", "abc"}, kPasswordLength, 1),
        row("-a", {"-a", "alice", "guest"}, ambiguous, 1),
        row("-a to the first section", {"-a", "alice", "admin"}, ambiguous, 1),
        row("-a with an unknown role, checked first", {"-a", "alice", "root"}, kUnknownRole, 1),
        row("-r", {"-r", "alice", "zoe"}, ambiguous, 1),
        row("-r to the same name", {"-r", "alice", "alice"}, ambiguous, 1),
        row("-r onto an existing name", {"-r", "alice", "bob"}, ambiguous, 1),
        row("-r with a new name too short, checked first", {"-r", "alice", "z"}, kUserNameLength, 1),
        row("-d", {"-d", "alice"}, ambiguous, 1),
        row("-L", {"-L", "alice"}, ambiguous, 1),
        row("-U", {"-U", "alice"}, ambiguous, 1),
        row("-c of the name", {"-c", "alice", "N3w-secret", "guest"}, kUserExists, 1),
        row("-r of another user onto the name", {"-r", "bob", "alice"}, kUserExists, 1),
        // Neither entry's password logs in, the first one's included.
        row("-v with the first entry's password", {"-v", "alice", "Adm1n-pass"}, kWrongLogin, 1),
        row("-v with the second entry's password", {"-v", "alice", "0perator-pass"}, kWrongLogin, 1),
        // The reading actions answer as before.
        row("-S", {"-S", "alice"}, "alice admin active legacy\n", 0),
        row("-l", {"-l"}, kListHeader + "alice \t\tadmin\nalice \t\toperator\nbob \t\toperator\n", 0),
        // Another user: the load says where the name stands all the same.
        row("-d of another user", {"-d", "bob"}, "", 0, Document({{"alice", admin}}, {{"alice", operators}}, {})),
        row("-p of another user", {"-p", "bob", "N3w-secret"}, "", 0,
            Document({{"alice", admin}}, {{"alice", operators}, {"bob", Encoding("bob", "N3w-secret")}}, {})),
    };
    for (Row const& each : rows)
        CheckRow(each);

    // Names and section names are printed with their control bytes escaped;
    // a name in three sections, one of them not a role, gives three places.
    std::string const name = "e\x1b]0;x\x07";
    std::string const three =
        "[ADMIN]\n" + name + "=" + kA + "\n[O\x01]\n" + name + "=" + kB + "\n\n[GUEST]\n" + name + "=" + kC + "\n";
    std::string const threePlaces = "User 'e\\x1b]0;x\\x07' stands in [ADMIN] on line 2, in [O\\x01] on line 4 and "
                                    "in [GUEST] on line 7 of 'users.ini'; it cannot log in or be changed until it "
                                    "stands in one section only.\n";
    CheckRow(
        {"three sections", {"server.ini", "-d", name}, three, ambiguous, 1, std::nullopt, false, kConfig, threePlaces});

    // Beyond ten names, one line says how many more there are.
    std::string many = "[ADMIN]\n";
    std::string manyPlaces;
    for (int i = 0; i < 12; ++i) {
        std::string const user = "user" + std::to_string(10 + i);
        many += user + "=" + kA + "\n";
        if (i < 10)
            manyPlaces += "User '" + user + "' stands in [ADMIN] on line " + std::to_string(2 + i) +
                          " and in [GUEST] on line " + std::to_string(15 + i) +
                          " of 'users.ini'; it cannot log in or be changed until it stands in one section only.\n";
    }
    many += "[GUEST]\n" + many.substr(std::string("[ADMIN]\n").size());
    manyPlaces += "2 more users stand in more than one section of 'users.ini'.\n";
    CheckRow(
        {"twelve names", {"server.ini", "-d", "user10"}, many, ambiguous, 1, std::nullopt, false, kConfig, manyPlaces});
}

TEST(CommandLineTest, ConfiguredSaltReplacesTheDefault)
{
    auto config = [](std::string const& saltLine) {
        return "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n" + saltLine;
    };
    auto stored = [](std::string const& salt) {
        return Document({{"alice", Encoding("alice", "Secret99", salt)}}, {}, {});
    };
    std::string const defaultSalt = Vyr::Auth::DefaultSalt();
    ASSERT_NE(stored("Xy12ab"), stored(defaultSalt));
    std::vector<std::string> const create = {"server.ini", "-c", "alice", "Secret99", "admin"};
    Row const rows[] = {
        {"configured salt", create, "", "", 0, stored("Xy12ab"), false, config("OPTIONAL_ENCODING_SALT=Xy12ab\n")},
        {"salt with blanks, kept as is", create, "", "", 0, stored(" Xy 12 "), false,
         config("OPTIONAL_ENCODING_SALT= Xy 12 \n")},
        {"empty salt keeps the default", create, "", "", 0, stored(defaultSalt), false,
         config("OPTIONAL_ENCODING_SALT=\n")},
        {"no salt keeps the default", create, "", "", 0, stored(defaultSalt), false, config("")},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// An Argon2id value of `password` at the cheapest limits, as the tool stores
// it under PASSWORD_ENCODING=ARGON2ID.
std::string Argon2id(std::string const& password)
{
    std::string value;
    EXPECT_TRUE(Vyr::Auth::Internal::EncodeArgon2id(password, VYR_TEST_ENCODING_PEPPER, {1, 8}, value));
    return value;
}

// -L puts a '!' in front of the stored value and -U takes it away, for both
// forms; locking a locked user or unlocking an active one writes nothing, so
// a hand-edited file keeps its line ends. A locked user's -v fails as a wrong
// password does, right password or not, and standard error says why.
TEST(CommandLineTest, LockAndUnlock)
{
    std::string const alice = Encoding("alice", "Alice-pass1");
    std::string const bob = Encoding("bob", "Bobs-pass2");
    std::string const ada = Argon2id("Adas-pass3");
    std::string const gus = Argon2id("Gus-pass4");
    // alice and ada active, bob and gus locked.
    auto file = [&](std::string const& a, std::string const& b, std::string const& d, std::string const& g,
                    std::string const& lineEnd = "\r\n") {
        return Document({{"alice", a}}, {{"bob", b}, {"ada", d}}, {{"gus", g}}, lineEnd);
    };
    std::string const base = file(alice, "!" + bob, ada, "!" + gus);
    std::string const baseLF = file(alice, "!" + bob, ada, "!" + gus, "\n");
    Row const rows[] = {
        {"lock legacy", {"server.ini", "-L", "alice"}, base, "", 0, file("!" + alice, "!" + bob, ada, "!" + gus)},
        {"lock Argon2id", {"server.ini", "-L", "ada"}, base, "", 0, file(alice, "!" + bob, "!" + ada, "!" + gus)},
        {"unlock legacy", {"server.ini", "-U", "bob"}, base, "", 0, file(alice, bob, ada, "!" + gus)},
        {"unlock Argon2id", {"server.ini", "-U", "gus"}, base, "", 0, file(alice, "!" + bob, ada, gus)},
        {"lock a locked user writes nothing", {"server.ini", "-L", "bob"}, baseLF, "", 0},
        {"lock a locked Argon2id user writes nothing", {"server.ini", "-L", "gus"}, baseLF, "", 0},
        {"unlock an active user writes nothing", {"server.ini", "-U", "alice"}, baseLF, "", 0},
        {"unlock an active Argon2id user writes nothing", {"server.ini", "-U", "ada"}, baseLF, "", 0},
        {"lock keeps the settings block",
         {"server.ini", "-L", "ada"},
         file(alice, "!" + bob, "{N:Pump 3}" + ada, "!" + gus),
         "",
         0,
         file(alice, "!" + bob, "!{N:Pump 3}" + ada, "!" + gus)},
        {"lock a locked user with settings writes nothing",
         {"server.ini", "-L", "bob"},
         file(alice, "!{M}" + bob, ada, "!" + gus, "\n"),
         "",
         0},
        {"only the first '!' goes",
         {"server.ini", "-U", "bob"},
         file(alice, "!!" + bob, ada, gus),
         "",
         0,
         file(alice, "!" + bob, ada, gus)},
        {"lock, user missing", {"server.ini", "-L", "Alice"}, base, kNoSuchUser, 1},
        {"unlock, user missing", {"server.ini", "-U", "nobody"}, base, kNoSuchUser, 1},
        {"lock, save fails", {"server.ini", "-L", "alice"}, base, kWriteFailed, 1, std::nullopt, true},
        {"unlock, save fails", {"server.ini", "-U", "bob"}, base, kWriteFailed, 1, std::nullopt, true},
        {"lock without a user", {"server.ini", "-L"}, base, kBadCount, 1},
        {"unlock with an extra operand", {"server.ini", "-U", "bob", "x"}, base, kBadCount, 1},
        {"-u is not -U: it clears a setting, with a setting word", {"server.ini", "-u", "bob"}, base, kBadCount, 1},

        {"verify active legacy", {"server.ini", "-v", "alice", "Alice-pass1"}, base, "admin\n", 0},
        {"verify active Argon2id", {"server.ini", "-v", "ada", "Adas-pass3"}, base, "operator\n", 0},
        {"verify locked legacy, right password",
         {"server.ini", "-v", "bob", "Bobs-pass2"},
         base,
         kWrongLogin,
         1,
         std::nullopt,
         false,
         kConfig,
         LockedNote("bob")},
        {"verify locked legacy, wrong password",
         {"server.ini", "-v", "bob", "Bobs-pass3"},
         base,
         kWrongLogin,
         1,
         std::nullopt,
         false,
         kConfig,
         LockedNote("bob")},
        {"verify locked Argon2id, right password",
         {"server.ini", "-v", "gus", "Gus-pass4"},
         base,
         kWrongLogin,
         1,
         std::nullopt,
         false,
         kConfig,
         LockedNote("gus")},
        {"verify unknown user",
         {"server.ini", "-v", "erin", "Bobs-pass2"},
         base,
         kWrongLogin,
         1,
         std::nullopt,
         false,
         kConfig,
         ""},
        // The listing shows no lock.
        {"list",
         {"server.ini", "-l"},
         base,
         kListHeader + "alice \t\tadmin\nbob \t\toperator\nada \t\toperator\ngus \t\tguest\n",
         0},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// Settings and descriptions: -i creates a user who must change its password,
// -s and -u turn one setting on or off, -D describes; -S shows them, escaped;
// every refusal leaves the file as it was; a setting as it is already writes
// nothing.
TEST(CommandLineTest, UserSettings)
{
    std::string const alice = Encoding("alice", "Alice-pass1");
    std::string const bob = Encoding("bob", "Bobs-pass2");
    std::string const cy = Encoding("cy", "Cys-pass3");
    auto file = [&](std::string const& a, std::string const& b, std::string const& c = std::string()) {
        return Document({{"alice", a}}, {{"bob", b}}, c.empty() ? Users{} : Users{{"cy", c}});
    };
    std::string const base = file(alice, "{N:Halle 2}" + bob);
    std::string const mustChange = "User 'dee' in 'users.ini' must change its password before it gets its role "
                                   "(-u clears must-change-password).\n";
    Row const rows[] = {
        {"initial password",
         {"server.ini", "-i", "cy", "Cys-pass3", "guest"},
         base,
         "",
         0,
         file(alice, "{N:Halle 2}" + bob, "{M}" + cy)},
        {"initial password, existing user", {"server.ini", "-i", "bob", "Bobs-pass2", "guest"}, base, kUserExists, 1},
        {"set must-change-password",
         {"server.ini", "-s", "alice", "must-change-password"},
         base,
         "",
         0,
         file("{M}" + alice, "{N:Halle 2}" + bob)},
        {"set disabled is the lock",
         {"server.ini", "-s", "bob", "disabled"},
         base,
         "",
         0,
         file(alice, "!{N:Halle 2}" + bob)},
        {"clear no-delete keeps the description",
         {"server.ini", "-u", "bob", "no-delete"},
         base,
         "",
         0,
         file(alice, "{:Halle 2}" + bob)},
        {"set a setting that is set writes nothing", {"server.ini", "-s", "bob", "no-delete"}, base, "", 0},
        {"unknown setting word", {"server.ini", "-s", "bob", "No-Delete"}, base, Error(19, "Unknown setting."), 1},
        {"setting of an unknown user", {"server.ini", "-s", "nobody", "no-delete"}, base, kNoSuchUser, 1},
        {"must change and no change by user",
         {"server.ini", "-s", "alice", "no-change-by-user"},
         file("{M}" + alice, bob),
         Error(16, "Settings MustChangePassword and NoChangeByUser exclude each other."),
         1},
        {"describe",
         {"server.ini", "-D", "alice", "Leitstand 1 {100%}"},
         base,
         "",
         0,
         file("{:Leitstand 1 {100%25%7D}" + alice, "{N:Halle 2}" + bob)},
        {"empty description removes it", {"server.ini", "-D", "bob", ""}, base, "", 0, file(alice, "{N}" + bob)},
        {"description with an escape sequence",
         {"server.ini", "-D", "alice", "\x1b]0;x\x07"},
         base,
         Error(17, "Description must be UTF-8 of at most 255 bytes without control characters."),
         1},
        {"settings that do not read",
         {"server.ini", "-s", "bob", "no-delete"},
         file(alice, "{Q}" + bob),
         Error(18, "Settings of the user cannot be read."),
         1},
        {"-p keeps the settings",
         {"server.ini", "-p", "bob", "Bobs-new-22"},
         base,
         "",
         0,
         file(alice, "{N:Halle 2}" + Encoding("bob", "Bobs-new-22"))},
        {"status without settings, as before", {"server.ini", "-S", "alice"}, base, "alice admin active legacy\n", 0},
        {"status with settings and description",
         {"server.ini", "-S", "bob"},
         file(alice, "!{NM:Halle \xc3\xa4 2}" + bob),
         "bob operator locked legacy must-change-password,no-delete Halle \xc3\xa4 2\n",
         0},
        {"status with a description only",
         {"server.ini", "-S", "bob"},
         file(alice, "{:x}" + bob),
         "bob operator active legacy - x\n",
         0},
        {"status with settings that do not read",
         {"server.ini", "-S", "bob"},
         file(alice, "{Q}" + bob),
         "bob operator active legacy unreadable\n",
         0},
        {"verify a user who must change its password",
         {"server.ini", "-v", "dee", "Dees-pass4"},
         Document({}, {}, {{"dee", "{M}" + Encoding("dee", "Dees-pass4")}}),
         kWrongLogin,
         1,
         std::nullopt,
         false,
         kConfig,
         mustChange},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

// A locked user stays locked through -p (in either form of new passwords),
// -a and -r, and logs in with the password it has once it is unlocked. The
// reminder of -r goes by the form behind the '!'.
TEST(CommandLineTest, LockedUserStaysLockedThroughChanges)
{
    TempDir dir;
    std::string const argon2idConfig = kConfig + "PASSWORD_ENCODING=ARGON2ID\nARGON2ID_OPSLIMIT=1\n"
                                                 "ARGON2ID_MEMLIMIT_KIB=8\n";
    WriteFile(dir.File("users.ini"),
              Document({}, {{"bob", Encoding("bob", "Bobs-pass2")}, {"ada", Argon2id("Adas-pass3")}}, {}));
    struct Step
    {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
        std::string config = kConfig;
        // The user whose stored value must then start with `prefix`.
        std::string user = "";
        std::string prefix = "";
    } const steps[] = {
        {{"server.ini", "-L", "bob"}, "", "", 0, kConfig, "bob", "!" + Encoding("bob", "Bobs-pass2")},
        {{"server.ini", "-v", "bob", "Bobs-pass2"}, kWrongLogin, LockedNote("bob"), 1},
        {{"server.ini", "-p", "bob", "New-pass5"}, "", "", 0, kConfig, "bob", "!" + Encoding("bob", "New-pass5")},
        {{"server.ini", "-v", "bob", "New-pass5"}, kWrongLogin, LockedNote("bob"), 1},
        {{"server.ini", "-a", "bob", "guest"}, "", "", 0, kConfig, "bob", "!" + Encoding("bob", "New-pass5")},
        {{"server.ini", "-r", "bob", "robert"}, "", Reminder("robert"), 0, kConfig, "robert", "!"},
        {{"server.ini", "-S", "robert"}, "robert guest locked legacy\n", "", 0},
        {{"server.ini", "-p", "robert", "New-pass6"},
         "",
         "",
         0,
         kConfig,
         "robert",
         "!" + Encoding("robert", "New-pass6")},
        {{"server.ini", "-U", "robert"}, "", "", 0, kConfig, "robert", Encoding("robert", "New-pass6")},
        {{"server.ini", "-v", "robert", "New-pass6"}, "guest\n", "", 0},

        {{"server.ini", "-L", "ada"}, "", "", 0, kConfig, "ada", "!$argon2id$"},
        {{"server.ini", "-r", "ada", "adele"}, "", "", 0, kConfig, "adele", "!$argon2id$"},
        {{"server.ini", "-v", "adele", "Adas-pass3"}, kWrongLogin, LockedNote("adele"), 1},
        {{"server.ini", "-p", "adele", "New-pass7"},
         "",
         "",
         0,
         argon2idConfig,
         "adele",
         "!$argon2id$v=19$m=8,t=1,p=1$"},
        {{"server.ini", "-S", "adele"}, "adele operator locked argon2id\n", "", 0},
        {{"server.ini", "-v", "adele", "New-pass7"}, kWrongLogin, LockedNote("adele"), 1},
        {{"server.ini", "-U", "adele"}, "", "", 0, kConfig, "adele", "$argon2id$v=19$m=8,t=1,p=1$"},
        {{"server.ini", "-v", "adele", "New-pass7"}, "operator\n", "", 0},
    };
    for (Step const& step : steps) {
        std::string const name = step.args[1] + " " + step.args[2];
        WriteFile(dir.File("server.ini"), step.config);
        ProcessResult const result = RunProcess(kTool, step.args, dir.Path());
        EXPECT_EQ(result.out, step.out) << name;
        EXPECT_EQ(result.err, step.err) << name;
        EXPECT_EQ(result.exitCode, step.status) << name;
        if (!step.user.empty()) {
            std::string const value = StoredValue(ReadFile(dir.File("users.ini")), step.user);
            EXPECT_EQ(value.substr(0, step.prefix.size()), step.prefix) << name << ": " << value;
        }
    }
}

// A user's settings and description follow it through -p, -a, -r, -L and -U
// (each a one-pass change of a clean file), and go with -d: a later user of
// the same name starts without them.
TEST(CommandLineTest, SettingsFollowTheirUser)
{
    TempDir dir;
    WriteFile(dir.File("server.ini"), kConfig);
    WriteFile(dir.File("users.ini"), Document({}, {{"bob", Encoding("bob", "Bobs-pass2")}}, {}));
    std::string const described = "bob operator active legacy no-delete,no-change-by-user Schicht B";
    struct Step
    {
        std::vector<std::string> args;
        std::string out;
        int status = 0;
    } const steps[] = {
        {{"server.ini", "-s", "bob", "no-delete"}, ""},
        {{"server.ini", "-s", "bob", "no-change-by-user"}, ""},
        {{"server.ini", "-D", "bob", "Schicht B"}, ""},
        {{"server.ini", "-S", "bob"}, described + "\n"},
        {{"server.ini", "-p", "bob", "Bobs-new-22"}, ""},
        {{"server.ini", "-a", "bob", "guest"}, ""},
        {{"server.ini", "-r", "bob", "robert"}, ""},
        {{"server.ini", "-L", "robert"}, ""},
        {{"server.ini", "-S", "robert"}, "robert guest locked legacy no-delete,no-change-by-user Schicht B\n"},
        {{"server.ini", "-U", "robert"}, ""},
        {{"server.ini", "-d", "robert"}, Error(14, "User cannot be deleted."), 1},
        {{"server.ini", "-u", "robert", "no-delete"}, ""},
        {{"server.ini", "-d", "robert"}, ""},
        {{"server.ini", "-c", "robert", "Robs-pass3", "guest"}, ""},
        {{"server.ini", "-S", "robert"}, "robert guest active legacy\n"},
    };
    for (Step const& step : steps) {
        std::string const name = step.args[1] + " " + step.args[2];
        ProcessResult const result = RunProcess(kTool, step.args, dir.Path());
        EXPECT_EQ(result.out, step.out) << name;
        EXPECT_EQ(result.exitCode, step.status) << name << ": " << result.err;
    }
}

// -S prints the name, the role ('-' outside the role sections), the state
// and the form of the value behind a '!', and never the value; it only reads.
TEST(CommandLineTest, StatusLine)
{
    std::string const legacy = Encoding("x", "Some-pass1");
    std::string const argon2id = Argon2id("Some-pass1");
    std::string const escape = "e\x1b[31m";
    std::string const users =
        "[ADMIN]\nalice=" + legacy + "\nlia=!" + legacy + "\n[OPERATOR]\nada=" + argon2id + "\ngus=!" + argon2id +
        "\n" + escape + "=" + legacy + "\n[GUEST]\nshort=" + legacy.substr(1) +
        "\ncut=!$argon2id$v=19$m=65536\nempty=\nbare=!\ntwice=!!" + legacy + "\nlower=" + std::string(32, 'a') +
        "\n[OTHER]\nold=" + legacy + "\noldl=!" + argon2id + "\n";
    struct
    {
        char const* name;
        std::string userName;
        std::string out;
    } const rows[] = {
        {"admin, legacy", "alice", "alice admin active legacy\n"},
        {"locked admin, legacy", "lia", "lia admin locked legacy\n"},
        {"operator, Argon2id", "ada", "ada operator active argon2id\n"},
        {"locked operator, Argon2id", "gus", "gus operator locked argon2id\n"},
        {"31 letters", "short", "short guest active invalid\n"},
        {"locked, an Argon2id value cut short", "cut", "cut guest locked invalid\n"},
        {"an empty value", "empty", "empty guest active invalid\n"},
        {"a '!' alone", "bare", "bare guest locked invalid\n"},
        {"two '!'", "twice", "twice guest locked invalid\n"},
        {"lower-case letters", "lower", "lower guest active invalid\n"},
        {"outside the role sections", "old", "old - active legacy\n"},
        {"locked, outside the role sections", "oldl", "oldl - locked argon2id\n"},
        // The administrator's own operand, with its control bytes escaped.
        {"a control character in the name", escape, "e\\x1b[31m operator active legacy\n"},
    };
    for (auto const& row : rows)
        CheckRow({row.name, {"server.ini", "-S", row.userName}, users, row.out, 0});
    Row const failures[] = {
        {"unknown user", {"server.ini", "-S", "nobody"}, users, kNoSuchUser, 1, std::nullopt, false, kConfig, ""},
        {"no user", {"server.ini", "-S"}, users, kBadCount, 1},
        {"an extra operand", {"server.ini", "-S", "alice", "x"}, users, kBadCount, 1},
    };
    for (Row const& row : failures)
        CheckRow(row);
}

// Whether the tool runs as process `pid` (past the exec) and has the file at
// `path` open: it waits for the lock on that file, or works on it.
bool ToolHasOpen(pid_t pid, std::string const& path)
{
    char target[4096];
    std::string const exe = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t const length = ::readlink(exe.c_str(), target, sizeof target);
    char* tool = ::realpath(kTool.c_str(), nullptr);
    bool const isTool = tool != nullptr && length > 0 && std::string(target, static_cast<std::size_t>(length)) == tool;
    std::free(tool);
    return isTool && VyrTest::ProcessHasOpen(pid, path);
}

// Replaces the file at `path` by a new one, as a save does.
void ReplaceFile(std::string const& path, std::string const& content)
{
    WriteFile(path + ".new", content);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

class CommandLineLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteFile(dir.File("server.ini"), kConfig);
        WriteFile(users, kBase);
    }

    TempDir dir;
    std::string const users = dir.File("users.ini");
};

// A process that holds locks on a file through descriptors opened for
// reading only, which is all that any of them needs, until Release() or
// destruction. Construction returns once every lock is held; Held() is false
// when one could not be taken.
class ReaderHoldingLocks
{
public:
    enum Lock { FlockExclusive, FlockShared, PosixRead, OpenFileRead };

    // As uid 65534 when `asNobody`, which must then not be able to write it.
    ReaderHoldingLocks(std::string const& path, std::vector<Lock> const& locks, bool asNobody)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            bool locked = !asNobody || (VyrTest::BecomeNobody() && ::open(path.c_str(), O_RDWR) < 0);
            for (Lock const lock : locks) {
                struct flock shared = {};
                shared.l_type = F_RDLCK;
                shared.l_whence = SEEK_SET;
                int const fd = ::open(path.c_str(), O_RDONLY);
                locked = locked && fd >= 0 &&
                         (lock == FlockExclusive ? ::flock(fd, LOCK_EX) == 0
                          : lock == FlockShared  ? ::flock(fd, LOCK_SH) == 0
                          : lock == PosixRead    ? ::fcntl(fd, F_SETLK, &shared) == 0
                                                 : ::fcntl(fd, F_OFD_SETLK, &shared) == 0);
            }
            char const byte = locked ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        held = pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~ReaderHoldingLocks() { Release(); }
    ReaderHoldingLocks(ReaderHoldingLocks const&) = delete;
    ReaderHoldingLocks& operator=(ReaderHoldingLocks const&) = delete;

    bool Held() const { return held; }

    void Release()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
    bool held = false;
};

// A run that finds the file locked waits, and then works on the file that is
// at the path when it gets the lock, also when the holder replaced it.
TEST_F(CommandLineLockTest, WaitingRunLoadsTheFileAsTheHolderLeftIt)
{
    auto first = std::make_unique<HeldLock>(users);
    ChildProcess run(kTool, {"server.ini", "-c", "erin", "Passw0rd!", "guest"}, dir.Path());
    ASSERT_TRUE(Eventually([&] { return ToolHasOpen(run.Pid(), users); }));

    // The holder saves (a new file at the path) while another run has
    // already locked the new file, which then saves once more.
    std::string const afterFirst = Document({{"alice", kA}}, {{"bob", kB}}, {{"dave", kD}});
    ReplaceFile(users, afterFirst);
    auto second = std::make_unique<HeldLock>(users);
    first.reset();
    // The waiting run must find the file replaced and wait for its new lock.
    ASSERT_TRUE(Eventually([&] { return ToolHasOpen(run.Pid(), users); }));
    std::string const afterSecond = Document({{"alice", kA}}, {{"bob", kB}}, {{"dave", kD}, {"frank", kC}});
    ReplaceFile(users, afterSecond);
    second.reset();

    ProcessResult const result = run.Wait();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(ReadFile(users), Document({{"alice", kA}}, {{"bob", kB}},
                                        {{"dave", kD}, {"frank", kC}, {"erin", Encoding("erin", "Passw0rd!")}}));
}

// The password operand no longer shows in the process's arguments while the
// run waits for the lock.
TEST_F(CommandLineLockTest, PasswordIsWipedFromTheArguments)
{
    struct
    {
        char const* name;
        std::vector<std::string> args;
        char const* password;
    } const rows[] = {
        {"create", {"server.ini", "-c", "erin", "Wipe-Me-7781", "guest"}, "Wipe-Me-7781"},
        {"change password", {"server.ini", "-p", "alice", "Wipe-Me-9924"}, "Wipe-Me-9924"},
    };
    for (auto const& row : rows) {
        HeldLock lock(users);
        ChildProcess run(kTool, row.args, dir.Path());
        ASSERT_TRUE(Eventually([&] { return ToolHasOpen(run.Pid(), users); })) << row.name;
        std::string const commandLine = ReadFile("/proc/" + std::to_string(run.Pid()) + "/cmdline");
        EXPECT_NE(commandLine.find(row.args[2]), std::string::npos) << row.name << ": " << commandLine;
        EXPECT_EQ(commandLine.find(row.password), std::string::npos) << row.name << ": " << commandLine;
        lock.Release();

        ProcessResult const result = run.Wait();
        EXPECT_EQ(result.exitCode, 0) << row.name << "\n" << result.out << result.err;
        // The password was taken before it was wiped.
        bool ok = false;
        Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
        EXPECT_NE(store.VerifyUser(row.args[2], row.password), Vyr::Auth::RoleNone) << row.name;
    }
}

// A user who may only read the file takes every lock it can on it: a flock
// (exclusive), a POSIX read lock and an open-file-description read lock.
// Neither a change nor a listing waits for any of them.
TEST_F(CommandLineLockTest, ReadersCannotHoldUpAChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hold the locks as uid 65534";
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(users.c_str(), 0644));
    ReaderHoldingLocks reader(
        users, {ReaderHoldingLocks::FlockExclusive, ReaderHoldingLocks::PosixRead, ReaderHoldingLocks::OpenFileRead},
        true);
    ASSERT_TRUE(reader.Held()) << "the reader could not take its locks";

    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"server.ini", "-c", "erin", "Passw0rd!", "guest"},
          std::vector<std::string>{"server.ini", "-l"}}) {
        ProcessResult const result = RunProcess(kTool, args, dir.Path());
        EXPECT_EQ(result.exitCode, 0) << args[1] << "\n" << result.out << result.err;
        // A run that waited a second would say so on standard error.
        EXPECT_EQ(result.err, "") << args[1];
    }
    reader.Release();
    bool ok = false;
    Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
    EXPECT_EQ(store.VerifyUser("erin", "Passw0rd!"), Vyr::Auth::RoleGuest);
}

// A change that expected to rename a new file into place goes on past a
// reader's read lock. When the rename is then refused (here the file is
// mounted on itself) and the change rewrites the file in place, it waits for
// the reader first: a reader never sees the file half written.
TEST_F(CommandLineLockTest, RewriteInPlaceAfterARefusedRenameWaitsForReaders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the file on itself";
    if (::mount(users.c_str(), users.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a file cannot be bind-mounted here";
    std::string const before = ReadFile(users);
    {
        ReaderHoldingLocks reader(users, {ReaderHoldingLocks::OpenFileRead}, false);
        ASSERT_TRUE(reader.Held()) << "the reader could not take its lock";
        ChildProcess run(kTool, {"server.ini", "-c", "erin", "Passw0rd!", "guest"}, dir.Path());
        // For a second, while the reader holds its lock, the file stays as it
        // was (the run has long reached its save by then).
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        bool unchanged = true;
        while (unchanged && std::chrono::steady_clock::now() < until) {
            unchanged = ReadFile(users) == before;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(unchanged) << "the file was rewritten while a reader held its lock";
        reader.Release();
        ProcessResult const result = run.Wait();
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    EXPECT_EQ(0, ::umount2(users.c_str(), MNT_DETACH));
    bool ok = false;
    Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
    EXPECT_EQ(store.VerifyUser("erin", "Passw0rd!"), Vyr::Auth::RoleGuest);
}

// A process that may only read the file holds a read lock and a shared flock
// on it while 20 runs of the file's owner each create a user. Writers keep
// each other out whatever the reader holds: where the owner may write the
// directory, the saves rename new files into place and no run waits for the
// reader; where it may not, the saves rewrite the file and every run waits
// for the reader, which lets go only once all of them are waiting or done.
// No run reports success for a user that is not in the file.
TEST_F(CommandLineLockTest, ReadersHoldingLocksCostNoChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    struct
    {
        char const* name;
        bool ownerWritesDirectory; // atomic saves; otherwise in place
    } const rows[] = {
        {"atomic saves", true},
        {"saves in place", false},
    };
    constexpr int kRuns = 20;
    VyrTest::SharedCopy const tool(kTool);
    auto asNobody = [] {
        if (!VyrTest::BecomeNobody())
            ::_exit(126);
    };
    for (auto const& row : rows) {
        TempDir home;
        std::string const file = home.File("users.ini");
        WriteFile(home.File("server.ini"), kConfig);
        WriteFile(file, kBase);
        ASSERT_EQ(0, ::chown(file.c_str(), 65534, 65534)) << row.name;
        ASSERT_EQ(0, ::chmod(file.c_str(), 0644)) << row.name;
        ASSERT_EQ(0, ::chmod(home.File("server.ini").c_str(), 0644)) << row.name;
        ASSERT_EQ(0, ::chmod(home.Path().c_str(), 0755)) << row.name;
        if (row.ownerWritesDirectory) {
            ASSERT_EQ(0, ::chown(home.Path().c_str(), 65534, 65534)) << row.name;
        }

        ReaderHoldingLocks reader(file, {ReaderHoldingLocks::OpenFileRead, ReaderHoldingLocks::FlockShared}, false);
        ASSERT_TRUE(reader.Held()) << row.name << ": the reader could not take its locks";

        std::vector<std::unique_ptr<ChildProcess>> runs;
        for (int i = 0; i < kRuns; ++i) {
            std::string const n = std::to_string(i);
            runs.push_back(std::make_unique<ChildProcess>(
                tool.Path(), std::vector<std::string>{"server.ini", "-c", "user" + n, "password" + n, "guest"},
                home.Path(), asNobody));
        }
        if (!row.ownerWritesDirectory) {
            // A run waits with the file open; a run that has ended is a zombie.
            auto waitingOrDone = [&file](pid_t pid) {
                std::string const stat = VyrTest::ReadFileIfAny("/proc/" + std::to_string(pid) + "/stat");
                std::size_t const end = stat.rfind(')');
                bool const ended = end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
                return ended || VyrTest::ProcessHasOpen(pid, file);
            };
            EXPECT_TRUE(Eventually([&] {
                for (auto const& run : runs) {
                    if (!waitingOrDone(run->Pid()))
                        return false;
                }
                return true;
            })) << row.name;
            reader.Release();
        }
        std::vector<int> statuses;
        for (int i = 0; i < kRuns; ++i) {
            ProcessResult const result = runs[static_cast<std::size_t>(i)]->Wait();
            statuses.push_back(result.exitCode);
            EXPECT_EQ(result.exitCode, 0) << row.name << ", run " << i << "\n" << result.out << result.err;
        }
        if (row.ownerWritesDirectory)
            reader.Release();

        bool ok = false;
        Vyr::Auth::CredentialStore store(file, ok, Vyr::Auth::DefaultSalt());
        ASSERT_TRUE(ok) << row.name;
        for (int i = 0; i < kRuns; ++i) {
            std::string const n = std::to_string(i);
            if (statuses[static_cast<std::size_t>(i)] == 0) {
                EXPECT_EQ(store.VerifyUser("user" + n, "password" + n), Vyr::Auth::RoleGuest)
                    << row.name << ": run " << i << " succeeded, but its user is not in the file";
            }
        }
        EXPECT_EQ(VyrTest::ListDirectory(home.Path()), "server.ini users.ini") << row.name;
    }
}

// A run that waits for another says so once, after a second, and then goes on.
TEST_F(CommandLineLockTest, WaitingRunSaysSo)
{
    HeldLock lock(users);
    ChildProcess run(kTool, {"server.ini", "-l"}, dir.Path());
    ASSERT_TRUE(Eventually([&] { return ToolHasOpen(run.Pid(), users); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lock.Release();
    ProcessResult const result = run.Wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, kListHeader + "alice \t\tadmin\nbob \t\toperator\ncarol \t\toperator\ndave \t\tguest\n");
    EXPECT_EQ(result.err, "Credentials file 'users.ini' is in use by another process; waiting for it.\n");
}

// Many runs at once on one file: each waits its turn, and no change is lost.
TEST_F(CommandLineLockTest, ConcurrentRunsLoseNoUser)
{
    constexpr int kRuns = 16;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        std::string const n = std::to_string(i);
        runs.push_back(std::make_unique<ChildProcess>(
            kTool, std::vector<std::string>{"server.ini", "-c", "user" + n, "password" + n, "guest"}, dir.Path()));
    }
    for (int i = 0; i < kRuns; ++i) {
        ProcessResult const result = runs[static_cast<std::size_t>(i)]->Wait();
        EXPECT_EQ(result.exitCode, 0) << "run " << i << "\n" << result.out << result.err;
        EXPECT_EQ(result.out, "") << "run " << i;
    }

    bool ok = false;
    Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
    ASSERT_TRUE(ok);
    for (int i = 0; i < kRuns; ++i) {
        std::string const n = std::to_string(i);
        EXPECT_EQ(store.VerifyUser("user" + n, "password" + n), Vyr::Auth::RoleGuest) << "user" << n;
    }
    std::vector<Vyr::Auth::UserInfo> listed;
    ASSERT_EQ(store.ListUsers(listed), Vyr::Auth::ResultOk);
    EXPECT_EQ(listed.size(), 4u + kRuns);
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini");
}

// Listing and verifying need no write access: they work on a file and a
// directory that the user may only read, where a change fails without
// touching the file.
TEST_F(CommandLineLockTest, ReadOnlyFileForAnUnprivilegedUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    std::string const content =
        Document({{"alice", Encoding("alice", "Secret99")}}, {{"bob", kB}, {"carol", kC}}, {{"dave", kD}});
    WriteFile(users, content);
    ASSERT_EQ(::chmod(users.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.File("server.ini").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    auto asNobody = [] {
        if (!VyrTest::BecomeNobody())
            ::_exit(126);
    };
    VyrTest::SharedCopy const tool(kTool);
    struct
    {
        char const* name;
        std::vector<std::string> args;
        std::string out;
        int status;
    } const rows[] = {
        {"list",
         {"server.ini", "-l"},
         kListHeader + "alice \t\tadmin\nbob \t\toperator\ncarol \t\toperator\ndave \t\tguest\n",
         0},
        {"verify", {"server.ini", "-v", "alice", "Secret99"}, "admin\n", 0},
        {"verify a wrong password", {"server.ini", "-v", "alice", "Secret98"}, kWrongLogin, 1},
        {"delete", {"server.ini", "-d", "bob"}, kWriteFailed, 1},
    };
    for (auto const& row : rows) {
        ProcessResult const result = RunProcess(tool.Path(), row.args, dir.Path(), asNobody);
        EXPECT_EQ(result.out, row.out) << row.name << "\n" << result.err;
        EXPECT_EQ(result.exitCode, row.status) << row.name;
        EXPECT_EQ(ReadFile(users), content) << row.name;
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini") << row.name;
    }
}

} // namespace
