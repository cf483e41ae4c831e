// The C interface as a server uses it: this test links the shared library
// alone, and one of its files is C.
#include "VyrOpcUaAuth/Version.h"
#include "VyrOpcUaAuth/vyr_auth.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int VerifyOnceFromC(const char* serverConfigPath, const char* userName, const char* password);

namespace {

using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// The library's log while it lives.
class RecordedLog
{
public:
    RecordedLog() { vyr_auth_set_log(&RecordedLog::Record, this); }
    ~RecordedLog() { vyr_auth_set_log(nullptr, nullptr); }
    RecordedLog(RecordedLog const&) = delete;
    RecordedLog& operator=(RecordedLog const&) = delete;

    std::string Text()
    {
        std::lock_guard<std::mutex> const reading(mutex);
        return text;
    }

private:
    static void Record(void* context, char const* line, std::size_t length)
    {
        auto* log = static_cast<RecordedLog*>(context);
        std::lock_guard<std::mutex> const writing(log->mutex);
        log->text.append(line, length).append("\n");
    }

    std::mutex mutex;
    std::string text;
};

// A server's directory: the configuration file and the credentials file
// beside it, with users that the tool created.
struct ServerFiles
{
    TempDir dir;
    std::string config = dir.File("server.ini");

    explicit ServerFiles(std::string const& settings = "")
    {
        WriteFile(config, "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n" + settings);
        WriteFile(dir.File("users.ini"), "");
    }

    void Tool(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), config);
        ProcessResult const result = RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    }
};

int Verify(VyrAuthStore* store, std::string const& userName, std::string const& password)
{
    return vyr_auth_verify(store, userName.data(), userName.size(), password.data(), password.size());
}

// The settings of the configuration file count as in the tool: the path
// relative to the configuration, the salt, the form of new passwords; and
// what cannot be used is refused with its code and its reason in the log.
TEST(CInterfaceTest, OpenReadsTheConfigurationAsTheToolDoes)
{
    struct Row
    {
        char const* name;
        char const* config;      // the configuration file, or null for none
        char const* credentials; // the credentials file, or null for none
        int code;
        char const* logged; // a line the log holds
    } const rows[] = {
        {"no configuration file", nullptr, "[ADMIN]\r\n", VYR_AUTH_CONFIG_UNUSABLE,
         "Missing configuration file '<dir>/server.ini'."},
        {"no credentials path", "[AUTH]\nOPTIONAL_ENCODING_SALT=x\n", "[ADMIN]\r\n", VYR_AUTH_CONFIG_UNUSABLE,
         "Parameter CREDENTIALS_INI_PATH was not found in configuration file '<dir>/server.ini'."},
        {"not a boolean", "[APPLICATION]\nUSE_RELATIVE_PATH=maybe\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n",
         "[ADMIN]\r\n", VYR_AUTH_CONFIG_UNUSABLE,
         "Invalid value 'maybe' of USE_RELATIVE_PATH in configuration file '<dir>/server.ini'; use Y, YES, ON, N, "
         "NO or OFF."},
        {"a refused encoding",
         "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n"
         "PASSWORD_ENCODING=argon2id\n",
         "[ADMIN]\r\n", VYR_AUTH_CONFIG_UNUSABLE,
         "Invalid value 'argon2id' of PASSWORD_ENCODING in configuration file '<dir>/server.ini'; use LEGACY or "
         "ARGON2ID."},
        {"no credentials file", "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n",
         nullptr, VYR_AUTH_NOT_LOADED, "Credentials file '<dir>/users.ini' cannot be loaded."},
        {"a credentials file that is not INI text",
         "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n", "alice\r\n",
         VYR_AUTH_NOT_LOADED, "Invalid structure in INI file '<dir>/users.ini' on line 1."},
        {"a good configuration",
         "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nPASSWORD_ENCODING=ARGON2ID\n",
         "[ADMIN]\r\n", 0, ""},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        if (row.config != nullptr)
            WriteFile(dir.File("server.ini"), row.config);
        if (row.credentials != nullptr)
            WriteFile(dir.File("users.ini"), row.credentials);
        RecordedLog log;
        VyrAuthStore* store = reinterpret_cast<VyrAuthStore*>(&log);
        EXPECT_EQ(row.code, vyr_auth_open(dir.File("server.ini").c_str(), &store));
        EXPECT_EQ(row.code == 0, store != nullptr);
        vyr_auth_close(store);
        std::string logged = row.logged;
        for (std::size_t at; (at = logged.find("<dir>")) != std::string::npos;)
            logged.replace(at, 5, dir.Path());
        if (logged.empty())
            EXPECT_EQ("", log.Text());
        else
            EXPECT_NE(std::string::npos, log.Text().find(logged + "\n")) << log.Text();
    }

    // Null arguments.
    VyrAuthStore* store = reinterpret_cast<VyrAuthStore*>(&store);
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_open(nullptr, &store));
    EXPECT_EQ(nullptr, store);
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_open("server.ini", nullptr));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_open_credentials(nullptr, nullptr, &store));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_reload(nullptr));
    vyr_auth_close(nullptr);
}

// Logins as the tool set them up, in both forms, with the configured salt;
// everything else is refused.
TEST(CInterfaceTest, VerifyAnswersWithTheRoleOrRefuses)
{
    ServerFiles const files("OPTIONAL_ENCODING_SALT=pepperish\nARGON2ID_OPSLIMIT=1\nARGON2ID_MEMLIMIT_KIB=8\n");
    files.Tool({"-c", "alice", "alice-pass1", "admin"});
    files.Tool({"-c", "bob", "bob-pass2", "operator"});
    WriteFile(files.config, ReadFile(files.config) + "PASSWORD_ENCODING=ARGON2ID\n");
    files.Tool({"-c", "gus", "gus-pass3", "guest"});
    ASSERT_NE(std::string::npos, ReadFile(files.dir.File("users.ini")).find("gus=$argon2id$"));

    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    struct Row
    {
        char const* name;
        std::string userName;
        std::string password;
        int role;
    } const rows[] = {
        {"admin", "alice", "alice-pass1", VYR_AUTH_ROLE_ADMIN},
        {"operator", "bob", "bob-pass2", VYR_AUTH_ROLE_OPERATOR},
        {"guest, Argon2id", "gus", "gus-pass3", VYR_AUTH_ROLE_GUEST},
        {"wrong password", "alice", "bob-pass2", VYR_AUTH_REFUSED},
        {"wrong password, Argon2id", "gus", "gus-pass", VYR_AUTH_REFUSED},
        {"unknown user", "carol", "alice-pass1", VYR_AUTH_REFUSED},
        {"empty user name", "", "alice-pass1", VYR_AUTH_REFUSED},
        {"empty password", "alice", "", VYR_AUTH_REFUSED},
        {"other case", "Alice", "alice-pass1", VYR_AUTH_REFUSED},
        {"NUL after the password", "alice", std::string("alice-pass1\0", 12), VYR_AUTH_REFUSED},
        {"NUL after the user name", std::string("alice\0", 6), "alice-pass1", VYR_AUTH_REFUSED},
    };
    for (Row const& row : rows)
        EXPECT_EQ(row.role, Verify(store, row.userName, row.password)) << row.name;
    EXPECT_EQ(VYR_AUTH_REFUSED, vyr_auth_verify(store, nullptr, 0, "x", 1));
    EXPECT_EQ(VYR_AUTH_REFUSED, vyr_auth_verify(store, "alice", 5, nullptr, 0));
    EXPECT_EQ(VYR_AUTH_REFUSED, vyr_auth_verify(nullptr, "alice", 5, "alice-pass1", 11));
    vyr_auth_close(store);

    // The same from C.
    EXPECT_EQ(VYR_AUTH_ROLE_OPERATOR, VerifyOnceFromC(files.config.c_str(), "bob", "bob-pass2"));
    EXPECT_EQ(VYR_AUTH_REFUSED, VerifyOnceFromC(files.config.c_str(), "bob", "bob-pass"));
    EXPECT_EQ(-2, VerifyOnceFromC(files.dir.File("none.ini").c_str(), "bob", "bob-pass2"));

    // A store opened on the credentials file with the salt.
    ASSERT_EQ(0, vyr_auth_open_credentials(files.dir.File("users.ini").c_str(), "pepperish", &store));
    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN, Verify(store, "alice", "alice-pass1"));
    vyr_auth_close(store);
    ASSERT_EQ(0, vyr_auth_open_credentials(files.dir.File("users.ini").c_str(), nullptr, &store));
    EXPECT_EQ(VYR_AUTH_REFUSED, Verify(store, "alice", "alice-pass1"));
    EXPECT_EQ(VYR_AUTH_ROLE_GUEST, Verify(store, "gus", "gus-pass3")); // no salt enters Argon2id
    vyr_auth_close(store);
}

// A file that cannot be loaded leaves the last good users in use, says so
// once, and is loaded when it is mended; each check sees the file as it
// stands when the check starts.
TEST(CInterfaceTest, ChangedFilesAreLoadedAndBrokenOnesKeepTheLastGoodUsers)
{
    ServerFiles const files;
    files.Tool({"-c", "alice", "alice-pass1", "admin"});
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    RecordedLog log;
    std::string const path = files.dir.File("users.ini");
    std::string const good = ReadFile(path);

    files.Tool({"-a", "alice", "guest"});
    EXPECT_EQ(VYR_AUTH_ROLE_GUEST, Verify(store, "alice", "alice-pass1"));

    WriteFile(files.dir.File("broken.ini"), "[ADMIN]\r\nnot a key line\r\n");
    ASSERT_EQ(0, std::rename(files.dir.File("broken.ini").c_str(), path.c_str()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(VYR_AUTH_ROLE_GUEST, Verify(store, "alice", "alice-pass1"));
        EXPECT_EQ(VYR_AUTH_NOT_LOADED, vyr_auth_reload(store));
    }
    std::string const kept = "Credentials file '" + path +
                             "' could not be loaded again; the users loaded before "
                             "stay in use.\n";
    EXPECT_EQ("Invalid structure in INI file '" + path + "' on line 2.\n" + kept, log.Text());

    ASSERT_EQ(0, std::remove(path.c_str()));
    EXPECT_EQ(VYR_AUTH_ROLE_GUEST, Verify(store, "alice", "alice-pass1"));
    EXPECT_EQ(VYR_AUTH_ROLE_GUEST, Verify(store, "alice", "alice-pass1"));
    EXPECT_EQ("Invalid structure in INI file '" + path + "' on line 2.\n" + kept + kept, log.Text());

    WriteFile(path, good);
    EXPECT_EQ(0, vyr_auth_reload(store));
    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN, Verify(store, "alice", "alice-pass1"));
    files.Tool({"-d", "alice"});
    EXPECT_EQ(VYR_AUTH_REFUSED, Verify(store, "alice", "alice-pass1"));
    vyr_auth_close(store);
}

// A hand-edited file that puts a user name in two sections: neither entry's
// password logs in or changes the password, other users work, each load says
// so once, and the name logs in again once it stands in one section.
TEST(CInterfaceTest, NameInTwoSectionsNeverLogsIn)
{
    ServerFiles const files;
    std::string const path = files.dir.File("users.ini");
    files.Tool({"-c", "alice", "admin-pass1", "admin"});
    std::string const adminText = ReadFile(path);
    std::size_t const start = adminText.find("alice=");
    std::string const adminLine = adminText.substr(start, adminText.find("\r\n", start) + 2 - start);
    files.Tool({"-d", "alice"});
    files.Tool({"-c", "alice", "oper-pass2", "operator"});
    files.Tool({"-c", "bob", "bob-pass3", "guest"});
    std::string const once = ReadFile(path);
    // Lines: 1 [ADMIN], 2 alice, 3 empty, 4 [OPERATOR], 5 alice.
    std::string const twice = std::string(once).insert(std::string("[ADMIN]\r\n").size(), adminLine);
    WriteFile(path, twice);
    std::string const places = "User 'alice' stands in [ADMIN] on line 2 and in [OPERATOR] on line 5 of '" + path +
                               "'; it cannot log in or be changed until it stands in one section only.\n";

    RecordedLog log;
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    struct Row
    {
        char const* name;
        char const* userName;
        char const* password;
        int role;
    } const rows[] = {
        {"first entry's password", "alice", "admin-pass1", VYR_AUTH_REFUSED},
        {"second entry's password", "alice", "oper-pass2", VYR_AUTH_REFUSED},
        {"another user", "bob", "bob-pass3", VYR_AUTH_ROLE_GUEST},
    };
    for (Row const& row : rows) {
        EXPECT_EQ(row.role, Verify(store, row.userName, row.password)) << row.name;
        if (row.role == VYR_AUTH_REFUSED) {
            EXPECT_EQ(VYR_AUTH_WRONG_LOGIN,
                      vyr_auth_change_password(store, row.userName, std::strlen(row.userName), row.password,
                                               std::strlen(row.password), "new-pass9", 9))
                << row.name;
        }
    }
    EXPECT_EQ(twice, ReadFile(path));
    EXPECT_EQ(places, log.Text());

    // A change of another user is a new load, which says it again.
    files.Tool({"-p", "bob", "bob-pass4"});
    EXPECT_EQ(VYR_AUTH_ROLE_GUEST, Verify(store, "bob", "bob-pass4"));
    EXPECT_EQ(VYR_AUTH_REFUSED, Verify(store, "alice", "oper-pass2"));
    EXPECT_EQ(places + places, log.Text());

    // Mended by hand: the name stands in one section and logs in.
    std::string mended = ReadFile(path);
    mended.erase(mended.find(adminLine), adminLine.size());
    WriteFile(path, mended);
    EXPECT_EQ(VYR_AUTH_ROLE_OPERATOR, Verify(store, "alice", "oper-pass2"));
    EXPECT_EQ(places + places, log.Text());
    vyr_auth_close(store);
}

// A user's own change of password, as a server's ChangePassword method makes
// it: the checks and codes of the store, NUL bytes and null arguments
// refused, and a new password that works at once in the store and for the
// Administration through a server: each change is made as the tool makes it
// and seen at once by the server's own store and by the tool; refusals leave
// the file as it was; the listing gives names, roles, settings and
// descriptions, never a stored value.
TEST(CInterfaceTest, AdministrationThroughTheServer)
{
    ServerFiles const files;
    files.Tool({"-c", "root1", "root-pass1", "admin"});
    std::string const path = files.dir.File("users.ini");
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    VyrAuthActor const actor{"root1", 5, "urn:example:client", 18};
    auto const add = [&](std::string const& name, std::string const& password, int role, std::uint32_t settings,
                         std::string const& description) {
        return vyr_auth_add_user(store, &actor, name.data(), name.size(), password.data(), password.size(), role,
                                 settings, description.data(), description.size());
    };
    auto const modify = [&](std::string const& name, char const* password, std::uint32_t settings,
                            char const* description) {
        return vyr_auth_modify_user(store, &actor, name.data(), name.size(), password,
                                    password == nullptr ? 0 : std::strlen(password), settings, description,
                                    description == nullptr ? 0 : std::strlen(description));
    };
    auto const remove = [&](std::string const& name) {
        return vyr_auth_remove_user(store, &actor, name.data(), name.size());
    };
    auto const toolSays = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), files.config);
        return RunProcess(VYR_TOOL_PATH, arguments, files.dir.Path()).out;
    };

    struct Row
    {
        char const* name;
        std::function<int()> call;
        int code;
    } const rows[] = {
        {"add a new operator who must change the password",
         [&] {
             return add("nina", "nina-pass1", VYR_AUTH_ROLE_OPERATOR, VYR_AUTH_USER_MUST_CHANGE_PASSWORD, "Linie 3");
         },
         0},
        {"add an existing user", [&] { return add("nina", "nina-pass2", VYR_AUTH_ROLE_GUEST, 0, ""); },
         VYR_AUTH_USER_EXISTS},
        {"add with excluding settings",
         [&] {
             return add("otto", "otto-pass1", VYR_AUTH_ROLE_GUEST,
                        VYR_AUTH_USER_MUST_CHANGE_PASSWORD | VYR_AUTH_USER_NO_CHANGE_BY_USER, "");
         },
         VYR_AUTH_SETTINGS_CONFLICT},
        {"add with an unknown bit", [&] { return add("otto", "otto-pass1", VYR_AUTH_ROLE_GUEST, 16, ""); },
         VYR_AUTH_INVALID_ARGUMENT},
        {"add with a bad role", [&] { return add("otto", "otto-pass1", 7, 0, ""); }, VYR_AUTH_UNKNOWN_ROLE},
        {"add with a control character in the name", [&] { return add("ot\x1bto", "otto-pass1", 2, 0, ""); },
         VYR_AUTH_UNSAFE_USERNAME},
        {"add a protected guest", [&] { return add("otto", "otto-pass1", 2, VYR_AUTH_USER_NO_DELETE, ""); }, 0},
        {"remove a protected user", [&] { return remove("otto"); }, VYR_AUTH_NO_DELETE},
        {"clear the protection", [&] { return modify("otto", nullptr, 0, nullptr); }, 0},
        {"remove it now", [&] { return remove("otto"); }, 0},
        {"remove an unknown user", [&] { return remove("otto"); }, VYR_AUTH_NO_SUCH_USER},
        {"modify an unknown user", [&] { return modify("otto", "otto-pass2", VYR_AUTH_KEEP_CONFIGURATION, nullptr); },
         VYR_AUTH_NO_SUCH_USER},
        {"a description with a control character",
         [&] { return modify("nina", nullptr, VYR_AUTH_KEEP_CONFIGURATION, "\x1b]0;x"); }, VYR_AUTH_BAD_DESCRIPTION},
        {"a new password, settings kept",
         [&] { return modify("nina", "nina-new22", VYR_AUTH_KEEP_CONFIGURATION, nullptr); }, 0},
        // An acting identity that cannot be recorded is refused before the
        // change, whose record is made after it.
        {"an actor longer than any argument",
         [&] {
             VyrAuthActor const unbounded{"root1", SIZE_MAX, "urn:example:client", 18};
             return vyr_auth_remove_user(store, &unbounded, "root1", 5);
         },
         VYR_AUTH_INVALID_ARGUMENT},
        {"an application longer than any argument",
         [&] {
             VyrAuthActor const unbounded{"root1", 5, "urn:example:client", VYR_AUTH_LONGEST_ARGUMENT + 1};
             return vyr_auth_modify_user(store, &unbounded, "root1", 5, "root-pass2", 10, VYR_AUTH_KEEP_CONFIGURATION,
                                         nullptr, 0);
         },
         VYR_AUTH_INVALID_ARGUMENT},
    };
    for (Row const& row : rows) {
        std::string const before = ReadFile(path);
        EXPECT_EQ(row.call(), row.code) << row.name;
        if (row.code != 0) {
            EXPECT_EQ(ReadFile(path), before) << row.name;
        }
    }
    // The server's own store has the changes at once.
    EXPECT_EQ(Verify(store, "nina", "nina-new22"), VYR_AUTH_REFUSED); // must change it first
    int mustChange = 0;
    EXPECT_EQ(vyr_auth_check_login(store, "nina", 4, "nina-new22", 10, &mustChange), VYR_AUTH_ROLE_OPERATOR);
    EXPECT_EQ(mustChange, 1);
    EXPECT_EQ(toolSays({"-l"}), "USERNAME \tROLE\n========================\nroot1 \t\tadmin\nnina \t\toperator\n");

    struct Listed
    {
        std::string name;
        int role;
        std::uint32_t settings;
        std::string description;
    };
    std::vector<Listed> listed;
    auto const collect = [](void* context, char const* name, std::size_t nameLength, int role, std::uint32_t settings,
                            char const* description, std::size_t descriptionLength) {
        static_cast<std::vector<Listed>*>(context)->push_back(
            {std::string(name, nameLength), role, settings, std::string(description, descriptionLength)});
    };
    ASSERT_EQ(vyr_auth_list_users(store, collect, &listed), 0);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "root1");
    EXPECT_EQ(listed[0].settings, 0u);
    EXPECT_EQ(listed[1].name, "nina");
    EXPECT_EQ(listed[1].role, VYR_AUTH_ROLE_OPERATOR);
    EXPECT_EQ(listed[1].settings, static_cast<std::uint32_t>(VYR_AUTH_USER_MUST_CHANGE_PASSWORD));
    EXPECT_EQ(listed[1].description, "Linie 3");
    EXPECT_EQ(vyr_auth_list_users(store, nullptr, nullptr), VYR_AUTH_INVALID_ARGUMENT);
    EXPECT_EQ(vyr_auth_remove_user(store, nullptr, "nina", 4), VYR_AUTH_INVALID_ARGUMENT);
    vyr_auth_close(store);
}

// A user who must change its password: vyr_auth_verify refuses it, as a
// server built before the setting must; vyr_auth_check_login gives its role
// with the duty to change; its own change of password ends the duty. A user
// who may not change its password gets its own code, only with the right old
// password.
TEST(CInterfaceTest, MustChangePasswordAndNoChangeByUser)
{
    ServerFiles const files;
    files.Tool({"-c", "mia", "mia-pass1", "operator"});
    files.Tool({"-c", "carl", "carl-pass2", "guest"});
    std::string const path = files.dir.File("users.ini");
    std::string text = ReadFile(path);
    text.replace(text.find("mia=") + 4, 0, "{M}");
    text.replace(text.find("carl=") + 5, 0, "{C}");
    WriteFile(path, text);
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));

    auto const check = [store](std::string const& userName, std::string const& password, int expectedMustChange) {
        int mustChange = -1;
        int const role = vyr_auth_check_login(store, userName.data(), userName.size(), password.data(), password.size(),
                                              &mustChange);
        EXPECT_EQ(mustChange, expectedMustChange) << userName << " " << password;
        return role;
    };
    EXPECT_EQ(Verify(store, "mia", "mia-pass1"), VYR_AUTH_REFUSED);
    EXPECT_EQ(check("mia", "mia-pass1", 1), VYR_AUTH_ROLE_OPERATOR);
    EXPECT_EQ(check("mia", "mia-pass9", 0), VYR_AUTH_REFUSED);
    EXPECT_EQ(check("carl", "carl-pass2", 0), VYR_AUTH_ROLE_GUEST);
    EXPECT_EQ(vyr_auth_check_login(store, "mia", 3, "mia-pass1", 9, nullptr), VYR_AUTH_REFUSED);

    auto const change = [store](std::string const& userName, std::string const& oldPassword,
                                std::string const& newPassword) {
        return vyr_auth_change_password(store, userName.data(), userName.size(), oldPassword.data(), oldPassword.size(),
                                        newPassword.data(), newPassword.size());
    };
    EXPECT_EQ(change("carl", "carl-pass9", "carl-new22"), VYR_AUTH_WRONG_LOGIN);
    EXPECT_EQ(change("carl", "carl-pass2", "carl-new22"), VYR_AUTH_NO_CHANGE_BY_USER);
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_EQ(change("mia", "mia-pass1", "mia-new11"), 0);
    EXPECT_EQ(Verify(store, "mia", "mia-new11"), VYR_AUTH_ROLE_OPERATOR);
    EXPECT_EQ(check("mia", "mia-new11", 0), VYR_AUTH_ROLE_OPERATOR);
    EXPECT_EQ(ReadFile(path).find("{M}"), std::string::npos);
    EXPECT_STREQ(vyr_auth_result_text(VYR_AUTH_NO_CHANGE_BY_USER), "User cannot change its own password.");
    vyr_auth_close(store);
}

// tool. Every row starts from the same file.
// What vyr_auth_check_client_login tells the server, and the lockout of a
// client that guesses; the table itself is LoginGuardTest's.
TEST(CInterfaceTest, ClientLoginSaysWhyAndLocksOutAGuessingClient)
{
    ServerFiles const files("LOGIN_FAILURE_LIMIT=3\nLOGIN_LOCKOUT_SECONDS=300\n");
    RecordedLog log;
    files.Tool({"-c", "mia", "mia-pass1", "operator"});
    files.Tool({"-c", "carl", "carl-pass2", "guest"});
    files.Tool({"-c", "lena", "lena-pass3", "admin"});
    std::string const path = files.dir.File("users.ini");
    std::string text = ReadFile(path);
    text.replace(text.find("mia=") + 4, 0, "{M}");
    text.replace(text.find("lena=") + 5, 0, "!");
    WriteFile(path, text);
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));

    struct Row
    {
        char const* name;
        std::string client;
        std::string user;
        std::string password;
        int role;
        int mustChange;
        int refusal;
    };
    Row const rows[] = {
        {"right password", "app-1", "carl", "carl-pass2", VYR_AUTH_ROLE_GUEST, 0, VYR_AUTH_REFUSAL_NONE},
        {"wrong password", "app-1", "carl", "carl-pass9", VYR_AUTH_REFUSED, 0, VYR_AUTH_REFUSAL_WRONG_LOGIN},
        {"unknown user", "app-1", "nobody", "carl-pass2", VYR_AUTH_REFUSED, 0, VYR_AUTH_REFUSAL_WRONG_LOGIN},
        {"must change", "app-2", "mia", "mia-pass1", VYR_AUTH_ROLE_OPERATOR, 1, VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD},
        {"locked user, right password", "app-2", "lena", "lena-pass3", VYR_AUTH_REFUSED, 0, VYR_AUTH_REFUSAL_LOCKED},
        {"locked user, wrong password", "app-2", "lena", "lena-pass9", VYR_AUTH_REFUSED, 0,
         VYR_AUTH_REFUSAL_WRONG_LOGIN},
        {"NUL in the password", "app-3", "carl", std::string("carl-pass2\0", 11), VYR_AUTH_REFUSED, 0,
         VYR_AUTH_REFUSAL_MALFORMED},
        // app-1 failed twice above: its third failure locks it out, and
        // then even the right password is not checked.
        {"third failure", "app-1", "carl", "carl-pass8", VYR_AUTH_REFUSED, 0, VYR_AUTH_REFUSAL_WRONG_LOGIN},
        {"locked-out client", "app-1", "carl", "carl-pass2", VYR_AUTH_REFUSED, 0, VYR_AUTH_REFUSAL_CLIENT_LOCKED_OUT},
        {"another client", "app-4", "carl", "carl-pass2", VYR_AUTH_ROLE_GUEST, 0, VYR_AUTH_REFUSAL_NONE},
        {"a client key is bytes", std::string("app-1\0", 6), "carl", "carl-pass2", VYR_AUTH_ROLE_GUEST, 0,
         VYR_AUTH_REFUSAL_NONE},
    };
    for (Row const& row : rows) {
        int mustChange = -1;
        int refusal = -1;
        int const role =
            vyr_auth_check_client_login(store, row.client.data(), row.client.size(), row.user.data(), row.user.size(),
                                        row.password.data(), row.password.size(), &mustChange, &refusal);
        EXPECT_EQ(role, row.role) << row.name;
        EXPECT_EQ(mustChange, row.mustChange) << row.name;
        EXPECT_EQ(refusal, row.refusal) << row.name;
    }
    int mustChange = -1;
    int refusal = -1;
    EXPECT_EQ(vyr_auth_check_client_login(store, nullptr, 0, "carl", 4, "carl-pass2", 10, &mustChange, &refusal),
              VYR_AUTH_REFUSED);
    EXPECT_EQ(refusal, VYR_AUTH_REFUSAL_MALFORMED);
    EXPECT_EQ(vyr_auth_check_client_login(store, "app-9", VYR_AUTH_LONGEST_ARGUMENT + 1, "carl", 4, "carl-pass2", 10,
                                          &mustChange, &refusal),
              VYR_AUTH_REFUSED);
    EXPECT_EQ(refusal, VYR_AUTH_REFUSAL_MALFORMED);
    EXPECT_EQ(vyr_auth_check_client_login(store, "app-9", 5, "carl", 4, "carl-pass2", 10, &mustChange, nullptr),
              VYR_AUTH_REFUSED);
    // The log of vyr_auth_set_log, without levels, gets each refusal's record.
    std::string const logged = log.Text();
    EXPECT_NE(logged.find("event=login_refused reason=client_locked_out user=\"carl\" client=\"app-1\"\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("event=login_refused reason=locked user=\"lena\" client=\"app-2\"\n"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("-pass"), std::string::npos) << logged;

    // The lockout turned off while the server runs: app-1 logs in again.
    WriteFile(files.config, ReadFile(files.config) + "LOGIN_FAILURE_LIMIT=0\n");
    EXPECT_EQ(vyr_auth_reload(store), 0);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The configuration is looked at once a second at most.
        if (vyr_auth_check_client_login(store, "app-1", 5, "carl", 4, "carl-pass2", 10, &mustChange, &refusal) ==
            VYR_AUTH_ROLE_GUEST)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(refusal, VYR_AUTH_REFUSAL_NONE);
    vyr_auth_close(store);
}

// Strangers who guess a user's password from many clients slow its checks
// but never keep the user out.
TEST(CInterfaceTest, GuessedNameIsSlowedNotLockedOut)
{
    ServerFiles const files("LOGIN_FAILURE_LIMIT=2\n");
    files.Tool({"-c", "carl", "carl-pass2", "guest"});
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    int mustChange = -1;
    int refusal = -1;
    for (int i = 0; i < 4; ++i) {
        std::string const client = "stranger-" + std::to_string(i);
        EXPECT_EQ(vyr_auth_check_client_login(store, client.data(), client.size(), "carl", 4, "guess", 5, &mustChange,
                                              &refusal),
                  VYR_AUTH_REFUSED);
        EXPECT_EQ(refusal, VYR_AUTH_REFUSAL_WRONG_LOGIN) << client;
    }
    // Two failures past the limit: the next check waits 400 ms. Only a lower
    // bound is asserted; a loaded machine makes it longer, never shorter.
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(vyr_auth_check_client_login(store, "desk", 4, "carl", 4, "carl-pass2", 10, &mustChange, &refusal),
              VYR_AUTH_ROLE_GUEST);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(refusal, VYR_AUTH_REFUSAL_NONE);
    vyr_auth_close(store);
}

TEST(CInterfaceTest, ChangePassword)
{
    ServerFiles const files("ARGON2ID_OPSLIMIT=1\nARGON2ID_MEMLIMIT_KIB=8\n");
    files.Tool({"-c", "alice", "alice-pass1", "admin"});
    files.Tool({"-c", "lou", "lou-pass4", "guest"});
    files.Tool({"-L", "lou"});
    WriteFile(files.config, ReadFile(files.config) + "PASSWORD_ENCODING=ARGON2ID\n");
    files.Tool({"-c", "gus", "gus-pass3", "operator"});
    std::string const path = files.dir.File("users.ini");
    std::string const original = ReadFile(path);
    struct Row
    {
        char const* name;
        std::string userName;
        std::string oldPassword;
        std::string newPassword;
        int code;
        char const* role; // what the tool's -v prints for the new password afterwards
    } const rows[] = {
        {"legacy user", "alice", "alice-pass1", "alice-new1", 0, "admin"},
        {"Argon2id user", "gus", "gus-pass3", "gus-new33", 0, "operator"},
        {"wrong old password", "alice", "alice-pass2", "alice-new1", VYR_AUTH_WRONG_LOGIN, nullptr},
        {"unknown user", "carol", "alice-pass1", "alice-new1", VYR_AUTH_WRONG_LOGIN, nullptr},
        {"locked user", "lou", "lou-pass4", "lou-new44", VYR_AUTH_WRONG_LOGIN, nullptr},
        {"NUL after the user name", std::string("alice\0", 6), "alice-pass1", "alice-new1", VYR_AUTH_WRONG_LOGIN,
         nullptr},
        {"NUL after the old password", "alice", std::string("alice-pass1\0", 12), "alice-new1", VYR_AUTH_WRONG_LOGIN,
         nullptr},
        {"same password", "alice", "alice-pass1", "alice-pass1", VYR_AUTH_SAME_PASSWORD, nullptr},
        {"new password of 4", "alice", "alice-pass1", "new1", VYR_AUTH_BAD_PASSWORD, nullptr},
        {"NUL in the new password", "alice", "alice-pass1", std::string("alice\0new1", 10), VYR_AUTH_INVALID_ARGUMENT,
         nullptr},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(path, original);
        VyrAuthStore* store = nullptr;
        ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
        EXPECT_EQ(row.code,
                  vyr_auth_change_password(store, row.userName.data(), row.userName.size(), row.oldPassword.data(),
                                           row.oldPassword.size(), row.newPassword.data(), row.newPassword.size()));
        if (row.code == 0) {
            EXPECT_EQ(std::string(row.role), vyr_auth_role_name(Verify(store, row.userName, row.newPassword)));
            EXPECT_EQ(VYR_AUTH_REFUSED, Verify(store, row.userName, row.oldPassword));
            ProcessResult const result =
                RunProcess(VYR_TOOL_PATH, {files.config, "-v", row.userName, row.newPassword}, files.dir.Path());
            EXPECT_EQ(std::string(row.role) + "\n", result.out) << result.err;
            // The new value takes the configured form.
            EXPECT_NE(std::string::npos, ReadFile(path).find("\n" + row.userName + "=$argon2id$v=19$m=8,t=1,p=1$"));
        } else {
            EXPECT_EQ(original, ReadFile(path));
        }
        vyr_auth_close(store);
    }

    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT,
              vyr_auth_change_password(nullptr, "alice", 5, "alice-pass1", 11, "new-pass", 8));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_change_password(store, nullptr, 0, "alice-pass1", 11, "new-pass", 8));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_change_password(store, "alice", 5, nullptr, 0, "new-pass", 8));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_change_password(store, "alice", 5, "alice-pass1", 11, nullptr, 0));
    vyr_auth_close(store);
    EXPECT_EQ(original, ReadFile(path));
}

// Bytes that end where a page ends, before a page that cannot be read: a read
// past them is a fault that ends the test.
class GuardedBytes
{
public:
    explicit GuardedBytes(std::string const& bytes)
    {
        std::size_t const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size = (bytes.size() + page - 1) / page * page + page;
        void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base = static_cast<char*>(mapped);
        if (::mprotect(base + size - page, page, PROT_NONE) != 0)
            return;
        data = base + size - page - bytes.size();
        std::memcpy(data, bytes.data(), bytes.size());
    }
    ~GuardedBytes()
    {
        if (base != nullptr)
            ::munmap(base, size);
    }
    GuardedBytes(GuardedBytes const&) = delete;
    GuardedBytes& operator=(GuardedBytes const&) = delete;

    char const* Data() const { return data; }

private:
    char* base = nullptr;
    std::size_t size = 0;
    char* data = nullptr;
};

// The page faults of the calling thread so far: an Argon2id check of 16 MiB
// fills 4,096 pages, whatever else the machine is doing.
long ThreadPageFaults()
{
    struct rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return usage.ru_minflt;
}

// Every length argument at its extremes: the length alone decides, and no
// byte past the given ones is read (they end before a page that faults). A
// user name or password longer than VYR_AUTH_LONGEST_ARGUMENT is an unknown
// user, refused at a refusal's cost; a new password of a wrong length gives
// 1 at no cost. A user name of exactly that length, written into the file by
// hand, still logs in and changes its password.
TEST(CInterfaceTest, LengthArgumentsAtTheirExtremes)
{
    constexpr long kPages = 16384 / 4;
    ServerFiles const files("ARGON2ID_OPSLIMIT=1\nARGON2ID_MEMLIMIT_KIB=16384\nPASSWORD_ENCODING=ARGON2ID\n");
    files.Tool({"-c", "alice", "alice-pass1", "admin"});
    std::string const path = files.dir.File("users.ini");
    // An Argon2id value does not depend on the user name.
    std::string text = ReadFile(path);
    std::size_t const line = text.find("alice=");
    std::size_t const end = text.find("\r\n", line) + 2;
    std::string const longName(VYR_AUTH_LONGEST_ARGUMENT, 'n');
    text.insert(end, longName + text.substr(line + 5, end - line - 5));
    WriteFile(path, text);

    GuardedBytes const name("alice");
    GuardedBytes const oldPassword("alice-pass1");
    GuardedBytes const newPassword("alice-new1");
    GuardedBytes const guardedLongName(longName);
    ASSERT_TRUE(name.Data() && oldPassword.Data() && newPassword.Data() && guardedLongName.Data());
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));

    enum class Argument { VerifyName, VerifyPassword, ChangeName, ChangeOld, ChangeNew };
    struct Row
    {
        char const* name;
        Argument argument;
        int result;
        bool checks; // whether it costs a check
    } const rows[] = {
        {"vyr_auth_verify, user name", Argument::VerifyName, VYR_AUTH_REFUSED, true},
        {"vyr_auth_verify, password", Argument::VerifyPassword, VYR_AUTH_REFUSED, true},
        {"vyr_auth_change_password, user name", Argument::ChangeName, VYR_AUTH_WRONG_LOGIN, true},
        {"vyr_auth_change_password, old password", Argument::ChangeOld, VYR_AUTH_WRONG_LOGIN, true},
        {"vyr_auth_change_password, new password", Argument::ChangeNew, VYR_AUTH_BAD_PASSWORD, false},
    };
    std::size_t const lengths[] = {0,
                                   1,
                                   std::size_t{1} << 31,
                                   std::size_t{1} << 62,
                                   std::size_t{1} << 63,
                                   SIZE_MAX,
                                   VYR_AUTH_LONGEST_ARGUMENT + 1};
    for (Row const& row : rows) {
        for (std::size_t const length : lengths) {
            auto const lengthOf = [&](Argument argument, std::size_t usual) {
                return argument == row.argument ? length : usual;
            };
            long const before = ThreadPageFaults();
            int const result = row.argument == Argument::VerifyName || row.argument == Argument::VerifyPassword
                                   ? vyr_auth_verify(store, name.Data(), lengthOf(Argument::VerifyName, 5),
                                                     oldPassword.Data(), lengthOf(Argument::VerifyPassword, 11))
                                   : vyr_auth_change_password(store, name.Data(), lengthOf(Argument::ChangeName, 5),
                                                              oldPassword.Data(), lengthOf(Argument::ChangeOld, 11),
                                                              newPassword.Data(), lengthOf(Argument::ChangeNew, 10));
            long const faults = ThreadPageFaults() - before;
            EXPECT_EQ(row.result, result) << row.name << ", length " << length;
            if (row.checks)
                EXPECT_GE(faults, kPages / 2) << row.name << ", length " << length;
            else
                EXPECT_LT(faults, kPages / 2) << row.name << ", length " << length;
        }
    }
    EXPECT_EQ(text, ReadFile(path));

    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN,
              vyr_auth_verify(store, guardedLongName.Data(), longName.size(), oldPassword.Data(), 11));
    EXPECT_EQ(0, vyr_auth_change_password(store, guardedLongName.Data(), longName.size(), oldPassword.Data(), 11,
                                          newPassword.Data(), 10));
    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN,
              vyr_auth_verify(store, guardedLongName.Data(), longName.size(), newPassword.Data(), 10));
    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN, Verify(store, "alice", "alice-pass1"));
    vyr_auth_close(store);
}

// A store opened from a configuration file takes up a changed configuration
// without a restart: at once when the credentials file changed too, and
// within a second otherwise. The own change of password then stores the new
// form; a configuration that can no longer be used keeps the settings read
// before and says so once; another credentials path brings its users.
TEST(CInterfaceTest, ChangedConfigurationIsTakenUp)
{
    ServerFiles const files("ARGON2ID_OPSLIMIT=1\nARGON2ID_MEMLIMIT_KIB=8\n");
    std::string const path = files.dir.File("users.ini");
    std::string const settings = ReadFile(files.config);
    files.Tool({"-c", "alice", "alice-pass1", "admin"});
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    RecordedLog log;
    auto changePassword = [&](std::string const& oldPassword, std::string const& newPassword) {
        return vyr_auth_change_password(store, "alice", 5, oldPassword.data(), oldPassword.size(), newPassword.data(),
                                        newPassword.size());
    };
    // A save of the credentials file as the tool makes it: a new file at the
    // name.
    auto touchCredentials = [&] {
        WriteFile(path + ".new", ReadFile(path));
        ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
    };

    // A new form, then a user created in it: the first check sees both.
    WriteFile(files.config, settings + "PASSWORD_ENCODING=ARGON2ID\n");
    files.Tool({"-c", "bob", "bob-pass2", "guest"});
    ASSERT_EQ(0, VyrTest::StoredValue(ReadFile(path), "bob").rfind("$argon2id$", 0));
    EXPECT_EQ(VYR_AUTH_ROLE_GUEST, Verify(store, "bob", "bob-pass2"));
    EXPECT_EQ(0, changePassword("alice-pass1", "alice-pass2"));
    EXPECT_EQ(0, VyrTest::StoredValue(ReadFile(path), "alice").rfind("$argon2id$v=19$m=8,t=1,p=1$", 0));

    // A configuration that cannot be used, with no change of the credentials
    // file: seen by a look within a second, said once, the settings kept.
    WriteFile(files.config, settings + "PASSWORD_ENCODING=SHA1\n");
    std::string const refused = "Invalid value 'SHA1' of PASSWORD_ENCODING in configuration file '" + files.config +
                                "'; use LEGACY or ARGON2ID.\nConfiguration file '" + files.config +
                                "' could not be used again; the settings read before stay in use.\n";
    EXPECT_TRUE(VyrTest::Eventually([&] {
        Verify(store, "alice", "alice-pass2");
        return !log.Text().empty();
    }));
    touchCredentials();
    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN, Verify(store, "alice", "alice-pass2"));
    EXPECT_EQ(0, vyr_auth_reload(store));
    EXPECT_EQ(0, changePassword("alice-pass2", "alice-pass3"));
    EXPECT_EQ(0, VyrTest::StoredValue(ReadFile(path), "alice").rfind("$argon2id$v=19$m=8,t=1,p=1$", 0));
    EXPECT_EQ(refused, log.Text());

    // Mended to the legacy form.
    WriteFile(files.config, settings + "PASSWORD_ENCODING=LEGACY\n");
    touchCredentials();
    EXPECT_EQ(0, changePassword("alice-pass3", "alice-pass4"));
    EXPECT_EQ(32u, VyrTest::StoredValue(ReadFile(path), "alice").size());

    // Another credentials file.
    WriteFile(files.dir.File("other.ini"), "");
    ProcessResult const created =
        RunProcess(VYR_TOOL_PATH, {files.config, "-c", "carol", "carol-pass5", "operator"}, files.dir.Path());
    ASSERT_EQ(0, created.exitCode) << created.out;
    ASSERT_EQ(0, std::rename(path.c_str(), files.dir.File("other.ini").c_str()));
    WriteFile(path, "");
    EXPECT_EQ(VYR_AUTH_REFUSED, Verify(store, "carol", "carol-pass5"));
    std::string text = ReadFile(files.config);
    text.replace(text.find("users.ini"), 9, "other.ini");
    WriteFile(files.config, text);
    touchCredentials();
    EXPECT_EQ(VYR_AUTH_ROLE_OPERATOR, Verify(store, "carol", "carol-pass5"));
    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN, Verify(store, "alice", "alice-pass4"));
    EXPECT_EQ(refused, log.Text());

    // A credentials file named before it is made: refused while it is
    // missing, taken up once it is created, with nothing else changed.
    text.replace(text.find("other.ini"), 9, "later.ini");
    WriteFile(files.config, text);
    std::string const unused = "' could not be used again; the settings read before stay in use.\n";
    EXPECT_TRUE(VyrTest::Eventually([&] {
        Verify(store, "alice", "alice-pass4");
        return log.Text().size() > refused.size();
    }));
    EXPECT_NE(std::string::npos, log.Text().find(unused, refused.size()));
    EXPECT_EQ(VYR_AUTH_ROLE_ADMIN, Verify(store, "alice", "alice-pass4"));
    WriteFile(files.dir.File("later.ini"), "");
    ProcessResult const made =
        RunProcess(VYR_TOOL_PATH, {files.config, "-c", "dave", "dave-pass6", "guest"}, files.dir.Path());
    ASSERT_EQ(0, made.exitCode) << made.out;
    EXPECT_TRUE(VyrTest::Eventually([&] { return Verify(store, "dave", "dave-pass6") == VYR_AUTH_ROLE_GUEST; }));
    vyr_auth_close(store);
}

std::uint64_t Generation(VyrAuthStore* store, int expectedCode = 0)
{
    std::uint64_t generation = ~std::uint64_t{0};
    EXPECT_EQ(expectedCode, vyr_auth_users_changed(store, &generation));
    return generation;
}

// The generation grows by one with each set of users that comes into use:
// a save of the tool, a file written anew with the same bytes, the own
// change of password; it stays while nothing changed and while a broken file
// keeps the last good users, and grows when a changed configuration brings
// a new store.
TEST(CInterfaceTest, UsersChangedCountsEachNewSetOfUsers)
{
    ServerFiles const files;
    std::string const path = files.dir.File("users.ini");
    files.Tool({"-c", "alice", "alice-pass1", "admin"});
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    RecordedLog log;
    std::uint64_t generation = Generation(store);
    EXPECT_EQ(0u, generation);
    EXPECT_EQ(generation, Generation(store)) << "nothing changed";

    files.Tool({"-a", "alice", "guest"});
    EXPECT_EQ(++generation, Generation(store)) << "a save of the tool";
    EXPECT_EQ(generation, Generation(store)) << "nothing changed since";

    WriteFile(path + ".new", ReadFile(path));
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
    EXPECT_EQ(++generation, Generation(store)) << "the same users in a new file";

    ASSERT_EQ(0, vyr_auth_change_password(store, "alice", 5, "alice-pass1", 11, "alice-pass2", 11));
    EXPECT_EQ(++generation, Generation(store)) << "the own change of password";
    EXPECT_EQ(generation, Generation(store)) << "the file the own change saved";

    std::string const good = ReadFile(path);
    WriteFile(path + ".new", "[ADMIN]\r\nnot a key line\r\n");
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
    EXPECT_EQ(generation, Generation(store, VYR_AUTH_NOT_LOADED)) << "a broken file";
    WriteFile(path + ".new", good);
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
    EXPECT_EQ(++generation, Generation(store)) << "the file mended";

    // Another form of new passwords: a new store, loaded anew.
    WriteFile(files.config, ReadFile(files.config) + "PASSWORD_ENCODING=ARGON2ID\n");
    files.Tool({"-a", "alice", "operator"});
    std::uint64_t const afterConfiguration = Generation(store);
    EXPECT_GT(afterConfiguration, generation) << "a changed configuration";
    EXPECT_EQ(afterConfiguration, Generation(store));
    files.Tool({"-a", "alice", "admin"});
    EXPECT_EQ(afterConfiguration + 1, Generation(store)) << "a save of the tool, in the new store";

    std::uint64_t untouched = 7;
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_users_changed(nullptr, &untouched));
    EXPECT_EQ(7u, untouched);
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_users_changed(store, nullptr));
    vyr_auth_close(store);
}

// Threads that poll the generation while the tool saves and the
// configuration changes: none sees it go back, and a poll after each save
// sees it grown.
TEST(CInterfaceTest, UsersChangedNeverGoesBack)
{
    ServerFiles const files;
    files.Tool({"-c", "alice", "alice-pass1", "admin"});
    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    std::atomic<bool> stop{false};
    std::atomic<int> wentBack{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 3; ++i) {
        pollers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!stop) {
                std::uint64_t generation = 0;
                int role = 0;
                std::uint32_t configuration = 0;
                vyr_auth_users_changed(store, &generation);
                vyr_auth_user_state(store, "alice", 5, &role, &configuration);
                if (generation < last)
                    ++wentBack;
                last = generation;
            }
        });
    }
    char const* const roles[] = {"guest", "operator", "admin"};
    for (int save = 0; save < 6; ++save) {
        std::uint64_t const before = Generation(store);
        if (save == 3)
            WriteFile(files.config, ReadFile(files.config) + "PASSWORD_ENCODING=ARGON2ID\n");
        files.Tool({"-a", "alice", roles[save % 3]});
        EXPECT_GT(Generation(store), before) << "save " << save;
    }
    stop = true;
    for (std::thread& poller : pollers)
        poller.join();
    EXPECT_EQ(0, wentBack);
    vyr_auth_close(store);
}

// What a server re-checks a session against: the user's current role and
// settings, from the file as it stands, for every kind of entry; never a
// refusal's cost, never a stored value.
TEST(CInterfaceTest, UserStateGivesRoleAndSettings)
{
    ServerFiles const files;
    std::string const path = files.dir.File("users.ini");
    for (char const* role : {"admin", "operator", "guest"})
        files.Tool({"-c", std::string("u-") + role, "some-pass1", role});
    for (char const* name : {"lena", "mia", "nico", "max", "xavi", "twice"})
        files.Tool({"-c", name, "some-pass1", "guest"});
    files.Tool({"-L", "lena"});
    std::string text = ReadFile(path);
    // A settings block goes between the lock mark and the encoded password.
    auto withBlock = [&](std::string const& name, std::string const& block, bool locked) {
        std::size_t const at = text.find("\r\n" + name + "=") + 2 + name.size() + 1;
        text.insert(at, (locked ? "!" : "") + block);
    };
    withBlock("mia", "{M}", false);
    withBlock("nico", "{NC:night shift}", false);
    withBlock("max", "{M}", true);
    withBlock("xavi", "{X}", false);
    text.insert(std::string("[ADMIN]\r\n").size(), "twice=" + VyrTest::StoredValue(text, "twice") + "\r\n");
    text += "[PLANT]\r\nplanter=" + VyrTest::StoredValue(text, "u-guest") + "\r\n";
    WriteFile(path, text);

    VyrAuthStore* store = nullptr;
    ASSERT_EQ(0, vyr_auth_open(files.config.c_str(), &store));
    struct Row
    {
        char const* name;
        std::string userName;
        int role;
        std::uint32_t configuration;
    } const rows[] = {
        {"admin", "u-admin", VYR_AUTH_ROLE_ADMIN, 0},
        {"operator", "u-operator", VYR_AUTH_ROLE_OPERATOR, 0},
        {"guest", "u-guest", VYR_AUTH_ROLE_GUEST, 0},
        {"locked", "lena", VYR_AUTH_ROLE_GUEST, VYR_AUTH_USER_DISABLED},
        {"must change", "mia", VYR_AUTH_ROLE_GUEST, VYR_AUTH_USER_MUST_CHANGE_PASSWORD},
        {"flags and description", "nico", VYR_AUTH_ROLE_GUEST,
         VYR_AUTH_USER_NO_DELETE | VYR_AUTH_USER_NO_CHANGE_BY_USER},
        {"locked, must change", "max", VYR_AUTH_ROLE_GUEST,
         VYR_AUTH_USER_DISABLED | VYR_AUTH_USER_MUST_CHANGE_PASSWORD},
        {"settings that do not read", "xavi", VYR_AUTH_ROLE_GUEST, VYR_AUTH_USER_DISABLED},
        {"name in two sections", "twice", VYR_AUTH_REFUSED, 0},
        {"section not a role", "planter", VYR_AUTH_REFUSED, 0},
        {"unknown", "nobody", VYR_AUTH_REFUSED, 0},
        {"other case", "Mia", VYR_AUTH_REFUSED, 0},
        {"empty", "", VYR_AUTH_REFUSED, 0},
        {"NUL after the name", std::string("mia\0", 4), VYR_AUTH_REFUSED, 0},
    };
    for (Row const& row : rows) {
        int role = 99;
        std::uint32_t configuration = 99;
        EXPECT_EQ(0, vyr_auth_user_state(store, row.userName.data(), row.userName.size(), &role, &configuration))
            << row.name;
        EXPECT_EQ(row.role, role) << row.name;
        EXPECT_EQ(row.configuration, configuration) << row.name;
    }

    // The file as it stands, with no reload asked for.
    files.Tool({"-a", "u-admin", "guest"});
    int role = 99;
    std::uint32_t configuration = 99;
    EXPECT_EQ(0, vyr_auth_user_state(store, "u-admin", 7, &role, &configuration));
    EXPECT_EQ(VYR_AUTH_ROLE_GUEST, role);
    files.Tool({"-d", "u-admin"});
    EXPECT_EQ(0, vyr_auth_user_state(store, "u-admin", 7, &role, &configuration));
    EXPECT_EQ(VYR_AUTH_REFUSED, role);

    // A length no user has: an unknown user, and its bytes are not read
    // (one byte stands there).
    role = 99;
    EXPECT_EQ(0, vyr_auth_user_state(store, "u", SIZE_MAX, &role, &configuration));
    EXPECT_EQ(VYR_AUTH_REFUSED, role);
    EXPECT_EQ(0, vyr_auth_user_state(store, "u", VYR_AUTH_LONGEST_ARGUMENT + 1, &role, &configuration));

    role = 99;
    configuration = 99;
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_user_state(nullptr, "mia", 3, &role, &configuration));
    EXPECT_EQ(VYR_AUTH_REFUSED, role);
    EXPECT_EQ(0u, configuration);
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_user_state(store, nullptr, 0, &role, &configuration));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_user_state(store, "mia", 3, nullptr, &configuration));
    EXPECT_EQ(VYR_AUTH_INVALID_ARGUMENT, vyr_auth_user_state(store, "mia", 3, &role, nullptr));
    vyr_auth_close(store);
}

TEST(CInterfaceTest, TextsAndVersion)
{
    EXPECT_STREQ(VYR_OPCUAAUTH_VERSION, vyr_auth_version());
    std::string const fingerprint = vyr_auth_encoding_fingerprint();
    EXPECT_EQ(8u, fingerprint.size());
    EXPECT_EQ(std::string::npos, fingerprint.find_first_not_of("ABCDEFGHIJKLMNOP")) << fingerprint;
    ProcessResult const version = RunProcess(VYR_TOOL_PATH, {"--version"}, ".");
    EXPECT_NE(std::string::npos, version.out.find(fingerprint)) << version.out;

    struct
    {
        int role;
        char const* name;
    } const roles[] = {{0, "admin"}, {1, "operator"}, {2, "guest"}, {-1, nullptr}, {3, nullptr}};
    for (auto const& row : roles) {
        char const* const name = vyr_auth_role_name(row.role);
        EXPECT_EQ(row.name == nullptr, name == nullptr) << row.role;
        if (row.name != nullptr && name != nullptr) {
            EXPECT_STREQ(row.name, name) << row.role;
        }
    }
    struct
    {
        int code;
        char const* text;
    } const codes[] = {
        {0, "Everything is OK."},
        {4, "User does not exist."},
        {9, "Wrong user name or password."},
        {11, "Password does not meet the quality rules."},
        {VYR_AUTH_SAME_PASSWORD, "New password must differ from the old one."},
        {VYR_AUTH_CONFIG_UNUSABLE, "Configuration file cannot be used."},
        {VYR_AUTH_NOT_LOADED, "Credentials file cannot be loaded."},
        {VYR_AUTH_OUT_OF_MEMORY, "Out of memory."},
        {VYR_AUTH_INVALID_ARGUMENT, "Invalid argument."},
        {VYR_AUTH_NO_DELETE, "User cannot be deleted."},
        {VYR_AUTH_NO_CHANGE_BY_USER, "User cannot change its own password."},
        {VYR_AUTH_UNREADABLE_SETTINGS, "Settings of the user cannot be read."},
        {24, "Unknown error."},
        {-1, "Unknown error."},
    };
    for (auto const& row : codes)
        EXPECT_STREQ(row.text, vyr_auth_result_text(row.code)) << row.code;
}

} // namespace
