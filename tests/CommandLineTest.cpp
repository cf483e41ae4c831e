// Runs the built VyrOpcUaAuth as a real process in a fresh directory and
// compares its standard output, its exit status and the credentials file it
// leaves behind, byte for byte.

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/auth/DefaultSalt.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using VyrTest::ChildProcess;
using VyrTest::HeldLock;
using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;

std::string const kUsage = "Usage:\nVyrOpcUaAuth configFile <action>\n\nconfigFile - Path to auth ini file.\n\n"
                           "Actions:\nCreate user:\t-c username password <role>\nChange pass:\t-p username password\n"
                           "Change role:\t-a username <role>\nRename user:\t-r username new_username\n"
                           "Delete user:\t-d username\n\nRole: admin | operator | guest\n\n";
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
std::string const kUnsafeName = Error(8, "Username cannot contain '=', CR or LF, or start with ';' or '['.");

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
    std::vector<std::string> args;    // after the program name
    std::optional<std::string> before; // users.ini; none: no such file
    std::string out;                   // standard output, exactly
    int status;
    std::optional<std::string> after = std::nullopt; // users.ini afterwards; none: as before
    bool saveFails = false;           // a file-size limit makes every save fail
    std::string config = kConfig;     // server.ini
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
    if (row.status == 0) {
        EXPECT_EQ(result.err, "") << row.name;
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

        // The configuration, then the credentials file, before the action.
        {"config missing", {"missing.ini", "-l"}, kBase, "Error in parsing config file 'missing.ini'.\n\n", 1},
        {"config missing, unknown action", {"./missing.ini", "-x"}, kBase,
         "Error in parsing config file './missing.ini'.\n\n", 1},
        {"config without credentials path", {"server.ini", "-l"}, kBase,
         "Parameter CREDENTIALS_INI_PATH was not found.\n\n" + kConfigError, 1, std::nullopt, false,
         "[APPLICATION]\nUSE_RELATIVE_PATH=NO\n[AUTH]\nCREDENTIALS_INI_PATH=\nOPTIONAL_ENCODING_SALT=x\n"},
        {"config with a structure error", {"server.ini", "-l"}, kBase, kConfigError, 1, std::nullopt, false,
         "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nbroken line\n"},
        {"config with a lower-case boolean", {"server.ini", "-l"}, kBase, kConfigError, 1, std::nullopt, false,
         "[APPLICATION]\nUSE_RELATIVE_PATH=yes\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n"},
        {"credentials missing, unknown action", {"server.ini", "-x"}, std::nullopt, kLoadError, 1},
        {"credentials missing, create", {"server.ini", "-c", "erin", "Passw0rd!", "guest"}, std::nullopt, kLoadError,
         1},
        {"credentials invalid, bad count", {"server.ini", "-l", "extra"}, "[ADMIN]\nalice\n", kLoadError, 1},
        {"credentials with a user twice in a section", {"server.ini", "-d", "a"}, "[ADMIN]\na=A\na=B\n", kLoadError,
         1},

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
    Row const rows[] = {
        {"three roles", {"server.ini", "-l"}, kBase,
         kListHeader + "alice \t\tadmin\nbob \t\toperator\ncarol \t\toperator\ndave \t\tguest\n", 0},
        {"no users", {"server.ini", "-l"}, "", kListHeader, 0},
        {"file order, missing role sections last", {"server.ini", "-l"}, "[GUEST]\ng1=A\ng2=B\n[ADMIN]\na=C\n",
         kListHeader + "g1 \t\tguest\ng2 \t\tguest\na \t\tadmin\n", 0},
        // Listing stops at a section that is not a role, printing no user.
        {"section that is not a role", {"server.ini", "-l"}, "[ADMIN]\nalice=A\n[Guest]\ng=B\n", kUnknownRole, 1},
    };
    for (Row const& row : rows)
        CheckRow(row);
}

TEST(CommandLineTest, EveryResultCodeOfEveryAction)
{
    std::string const erin = Encoding("erin", "Passw0rd!");
    std::string const long30(30, 'p');
    std::string const long31(31, 'p');
    std::string const name20(20, 'n');
    std::string const name21(21, 'n');
    Row const rows[] = {
        {"create appends to its section", {"server.ini", "-c", "erin", "Passw0rd!", "operator"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}, {"erin", erin}}, {{"dave", kD}})},
        {"create checks no length", {"server.ini", "-c", "x", "", "admin"}, kBase, "", 0,
         Document({{"alice", kA}, {"x", Encoding("x", "")}}, {{"bob", kB}, {"carol", kC}}, {{"dave", kD}})},
        {"create long name and password", {"server.ini", "-c", name21, long31, "guest"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{"dave", kD}, {name21, Encoding(name21, long31)}})},
        {"create user of another role", {"server.ini", "-c", "bob", "Passw0rd!", "admin"}, kBase, kUserExists, 1},
        {"create user in other case", {"server.ini", "-c", "Bob", "Passw0rd!", "admin"}, kBase, "", 0,
         Document({{"alice", kA}, {"Bob", Encoding("Bob", "Passw0rd!")}}, {{"bob", kB}, {"carol", kC}},
                  {{"dave", kD}})},
        {"create capitalised role", {"server.ini", "-c", "erin", "Passw0rd!", "Admin"}, kBase, kUnknownRole, 1},
        {"create section name as role", {"server.ini", "-c", "erin", "Passw0rd!", "GUEST"}, kBase, kUnknownRole, 1},
        {"create: role checked before existence", {"server.ini", "-c", "bob", "Passw0rd!", "root"}, kBase,
         kUnknownRole, 1},
        {"create, save fails", {"server.ini", "-c", "erin", "Passw0rd!", "guest"}, kBase, kWriteFailed, 1,
         std::nullopt, true},

        {"change password", {"server.ini", "-p", "alice", "N3wSecret"}, kBase, "", 0,
         Document({{"alice", Encoding("alice", "N3wSecret")}}, {{"bob", kB}, {"carol", kC}}, {{"dave", kD}})},
        {"password of 5", {"server.ini", "-p", "carol", "12345"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", Encoding("carol", "12345")}}, {{"dave", kD}})},
        {"password of 30", {"server.ini", "-p", "dave", long30}, kBase, "", 0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{"dave", Encoding("dave", long30)}})},
        {"password of 4", {"server.ini", "-p", "alice", "1234"}, kBase, kPasswordLength, 1},
        {"password of 31, user missing", {"server.ini", "-p", "nobody", long31}, kBase, kPasswordLength, 1},
        {"change password, user missing", {"server.ini", "-p", "nobody", "12345"}, kBase, kNoSuchUser, 1},
        {"change password, save fails", {"server.ini", "-p", "alice", "N3wSecret"}, kBase, kWriteFailed, 1,
         std::nullopt, true},

        {"change role moves to the end", {"server.ini", "-a", "bob", "guest"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"carol", kC}}, {{"dave", kD}, {"bob", kB}})},
        {"change to the same role saves in place", {"server.ini", "-a", "bob", "operator"}, kBaseLF, "", 0, kBase},
        {"change role, user missing", {"server.ini", "-a", "nobody", "admin"}, kBase, kNoSuchUser, 1},
        {"change role, capitalised role", {"server.ini", "-a", "alice", "Guest"}, kBase, kUnknownRole, 1},
        {"change role: role checked before existence", {"server.ini", "-a", "nobody", "guests"}, kBase, kUnknownRole,
         1},
        {"change role, save fails", {"server.ini", "-a", "bob", "guest"}, kBase, kWriteFailed, 1, std::nullopt, true},

        {"rename keeps place and encoding", {"server.ini", "-r", "bob", "bobby"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"bobby", kB}, {"carol", kC}}, {{"dave", kD}})},
        {"rename to 2 characters", {"server.ini", "-r", "carol", "cc"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"bob", kB}, {"cc", kC}}, {{"dave", kD}})},
        {"rename to 20 characters", {"server.ini", "-r", "dave", name20}, kBase, "", 0,
         Document({{"alice", kA}}, {{"bob", kB}, {"carol", kC}}, {{name20, kD}})},
        {"rename to the same name saves", {"server.ini", "-r", "nobody", "nobody"}, kBaseLF, "", 0, kBase},
        {"rename to 1 character", {"server.ini", "-r", "bob", "b"}, kBase, kUserNameLength, 1},
        {"rename to 21 characters, user missing", {"server.ini", "-r", "nobody", name21}, kBase, kUserNameLength, 1},
        {"rename to a user of another role", {"server.ini", "-r", "bob", "alice"}, kBase, kUserExists, 1},
        {"rename missing user to an existing name", {"server.ini", "-r", "nobody", "dave"}, kBase, kUserExists, 1},
        {"rename, user missing", {"server.ini", "-r", "nobody", "somebody"}, kBase, kNoSuchUser, 1},
        {"rename, save fails", {"server.ini", "-r", "bob", "bobby"}, kBase, kWriteFailed, 1, std::nullopt, true},

        {"delete", {"server.ini", "-d", "bob"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"carol", kC}}, {{"dave", kD}})},
        {"delete, user missing", {"server.ini", "-d", "Alice"}, kBase, kNoSuchUser, 1},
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
        {"'[' inside is fine", {"server.ini", "-r", "bob", "b[b"}, withBracket, "", 0,
         Document({{"alice", kA}}, {{"b[b", "x]"}, {"carol", kC}}, {{"dave", kD}})},
        {"';' inside is fine", {"server.ini", "-r", "bob", "b;b"}, kBase, "", 0,
         Document({{"alice", kA}}, {{"b;b", kB}, {"carol", kC}}, {{"dave", kD}})},
    };
    for (Row const& row : rows)
        CheckRow(row);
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
        for (std::vector<std::string> const& args : {std::vector<std::string>{"server.ini", "-l"},
                                                     std::vector<std::string>{"server.ini", "-d", "bob"}}) {
            ProcessResult const result = RunProcess(kTool, args, dir.Path());
            EXPECT_EQ(result.exitCode, 1) << row.path << " " << args[1];
            EXPECT_EQ(result.out, "Error in parsing file '" + std::string(row.path) + "'.\n\n") << row.path;
            EXPECT_EQ(result.err, "Cannot read file '" + std::string(row.path) + "': it is " + row.kind +
                                      ", not a regular file.\n")
                << row.path << " " << args[1];
        }
    }
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "directory fifo server.ini socket");
    ::close(listener);
}

// Memory running out ends the run with status 1 and a message, not an abort,
// and the file stays as it was.
TEST(CommandLineTest, OutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    WriteFile(dir.File("server.ini"), kConfig);
    std::string users = "[ADMIN]\r\n";
    for (int i = 0; i < 300000; ++i)
        users += "user" + std::to_string(i) + "=" + kA + "\r\n";
    WriteFile(dir.File("users.ini"), users);
    ProcessResult const result = RunProcess(kTool, {"server.ini", "-d", "user7"}, dir.Path(), [] {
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
        {"create", {"server.ini", "-c", "erin", "Passw0rd!", "guest"}, adminOnly, "", 0,
         Document({{"alice", kA}}, {}, {{"erin", Encoding("erin", "Passw0rd!")}})},
        {"create in an empty file", {"server.ini", "-c", "erin", "Passw0rd!", "operator"}, "", "", 0,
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
        return "[ADMIN]\r\n" + admin + "\r\n[LEGACY]\r\n" + legacy + "\r\n[GUEST]\r\n" + guest +
               "\r\n[OPERATOR]\r\n" + operators;
    };
    std::string const alice = "alice=" + kA + "\r\n";
    std::string const old = "old=" + kB + "\r\n";
    std::string const dave = "dave=" + kD + "\r\n";
    Row const rows[] = {
        {"list", {"server.ini", "-l"}, edited, kUnknownRole, 1},
        {"create", {"server.ini", "-c", "erin", "Passw0rd!", "operator"}, edited, "", 0,
         saved(alice, old, dave, "erin=" + Encoding("erin", "Passw0rd!") + "\r\n")},
        {"create over a user outside the roles", {"server.ini", "-c", "old", "Passw0rd!", "guest"}, edited,
         kUserExists, 1},
        {"change password outside the roles", {"server.ini", "-p", "old", "N3wSecret"}, edited, "", 0,
         saved(alice, "old=" + Encoding("old", "N3wSecret") + "\r\n", dave, "")},
        {"change role out of a non-role section", {"server.ini", "-a", "old", "admin"}, edited, "", 0,
         saved(alice + old, "", dave, "")},
        {"rename onto a user outside the roles", {"server.ini", "-r", "alice", "old"}, edited, kUserExists, 1},
        {"delete outside the roles", {"server.ini", "-d", "old"}, edited, "", 0, saved(alice, "", dave, "")},
    };
    for (Row const& row : rows)
        CheckRow(row);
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

// Polls until `condition` holds; false after 20 s, so that a broken tool
// fails the test instead of hanging it.
template <typename Condition>
bool Eventually(Condition condition)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    pid_t const reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(ready[0]);
        struct flock shared = {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        bool locked = VyrTest::BecomeNobody() && ::open(users.c_str(), O_RDWR) < 0; // a reader only
        int const fds[] = {::open(users.c_str(), O_RDONLY), ::open(users.c_str(), O_RDONLY),
                           ::open(users.c_str(), O_RDONLY)};
        locked = locked && fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0 && ::flock(fds[0], LOCK_EX) == 0 &&
                 ::fcntl(fds[1], F_SETLK, &shared) == 0 && ::fcntl(fds[2], F_OFD_SETLK, &shared) == 0;
        char const byte = locked ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ::close(ready[0]);
    ASSERT_EQ('y', byte) << "the reader could not take its locks";

    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"server.ini", "-c", "erin", "Passw0rd!", "guest"},
          std::vector<std::string>{"server.ini", "-l"}}) {
        ProcessResult const result = RunProcess(kTool, args, dir.Path());
        EXPECT_EQ(result.exitCode, 0) << args[1] << "\n" << result.out << result.err;
        // A run that waited a second would say so on standard error.
        EXPECT_EQ(result.err, "") << args[1];
    }
    ::kill(reader, SIGKILL);
    ::waitpid(reader, nullptr, 0);
    bool ok = false;
    Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
    EXPECT_EQ(store.VerifyUser("erin", "Passw0rd!"), Vyr::Auth::RoleGuest);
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

// Listing needs no write access: it works on a file and a directory that the
// user may only read, where a change fails without touching the file.
TEST_F(CommandLineLockTest, ReadOnlyFileForAnUnprivilegedUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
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
        {"list", {"server.ini", "-l"},
         kListHeader + "alice \t\tadmin\nbob \t\toperator\ncarol \t\toperator\ndave \t\tguest\n", 0},
        {"delete", {"server.ini", "-d", "bob"}, kWriteFailed, 1},
    };
    for (auto const& row : rows) {
        ProcessResult const result = RunProcess(tool.Path(), row.args, dir.Path(), asNobody);
        EXPECT_EQ(result.out, row.out) << row.name << "\n" << result.err;
        EXPECT_EQ(result.exitCode, row.status) << row.name;
        EXPECT_EQ(ReadFile(users), kBase) << row.name;
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini") << row.name;
    }
}

} // namespace
