// The record of every account action, as a real system log receives it:
// rsyslogd, started here with a configuration of the test's own, writes what
// reaches its socket to a file. The tool runs in a mount namespace of its own
// where that socket stands at /dev/log, the name syslog(3) sends to, so the
// machine's own log is never touched.
#include "tool/AuditTrail.h"

#include "TestSupport.h"
#include "VyrOpcUaAuth/vyr_auth.h"
#include "platform/PrintableText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using VyrTest::ChildProcess;
using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::ReadFileIfAny;
using VyrTest::TempDir;
using VyrTest::WriteFile;

char const kRsyslogd[] = "/usr/sbin/rsyslogd";

// In a child: a mount namespace whose /dev holds the machine's null and
// random devices and, when `socket` is not empty, that socket as /dev/log.
// Ends the child when it cannot be set up.
void UseLogSocket(std::string const& scratch, std::string const& socket)
{
    auto require = [](bool done, char const* what) {
        if (!done) {
            std::perror(what);
            ::_exit(126);
        }
    };
    require(::unshare(CLONE_NEWNS) == 0, "unshare");
    require(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mount private");
    std::string const oldDev = scratch + "/dev";
    require(::mkdir(oldDev.c_str(), 0700) == 0 || errno == EEXIST, "mkdir");
    require(::mount("/dev", oldDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "bind /dev");
    require(::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0, "mount /dev");
    auto bindFile = [&require](std::string const& from, std::string const& to) {
        int const fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        require(fd >= 0, "create mount point");
        ::close(fd);
        require(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind file");
    };
    for (char const* device : {"null", "zero", "random", "urandom"})
        bindFile(oldDev + "/" + device, std::string("/dev/") + device);
    if (!socket.empty())
        bindFile(socket, "/dev/log");
}

// rsyslogd for the test's lifetime, receiving on a socket of its own.
class SystemLog
{
public:
    explicit SystemLog(TempDir const& dir) : socket(dir.File("log.sock")), records(dir.File("records.log"))
    {
        std::string const config = dir.File("rsyslog.conf");
        WriteFile(config, "global(workDirectory=\"" + dir.Path() +
                              "\")\n"
                              "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                              "input(type=\"imuxsock\" Socket=\"" +
                              socket +
                              "\")\n"
                              "template(name=\"record\" type=\"string\" "
                              "string=\"%syslogfacility-text%.%syslogseverity-text% %programname% %msg%\\n\")\n"
                              "*.* action(type=\"omfile\" file=\"" +
                              records + "\" template=\"record\")\n");
        daemon = std::make_unique<ChildProcess>(
            kRsyslogd, std::vector<std::string>{"-n", "-f", config, "-i", dir.File("pid")}, dir.Path());
        for (int i = 0; i < 600 && !VyrTest::Exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    bool Ready() const { return VyrTest::Exists(socket); }

    // The records received so far, one a line, once `count` have come (or
    // after half a minute).
    std::vector<std::string> Records(std::size_t count) const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 600; ++i) {
            lines.clear();
            std::string const text = ReadFileIfAny(records);
            for (std::size_t start = 0; start < text.size();) {
                std::size_t const end = text.find('\n', start);
                if (end == std::string::npos)
                    break;
                std::string line = text.substr(start, end - start);
                // The message keeps the blank after the tag.
                std::size_t const blank = line.find("  ");
                if (blank != std::string::npos)
                    line.erase(blank, 1);
                lines.push_back(line);
                start = end + 1;
            }
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }

    std::string const socket;

private:
    std::string const records;
    std::unique_ptr<ChildProcess> daemon;
};

// A test with an rsyslogd of its own, in a directory of its own; the runs
// it records see the daemon's socket as /dev/log in a mount namespace, which
// needs root.
class AuditTrailLogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a mount namespace needs root";
        ASSERT_EQ(0, ::access(kRsyslogd, X_OK)) << "rsyslog is not installed (apt-get install rsyslog)";
        log = std::make_unique<SystemLog>(dir);
        ASSERT_TRUE(log->Ready()) << "rsyslogd did not open " << log->socket;
    }

    TempDir dir;
    std::unique_ptr<SystemLog> log;
};

std::string LoginUidField()
{
    std::string const value = ReadFileIfAny("/proc/self/loginuid");
    if (value.empty())
        return "unknown";
    return value == "4294967295" ? "unset" : value;
}

// Every run of an action on an account leaves one record that says who did
// what and how it ended; a listing leaves none; names cannot forge a field;
// no password is ever in a record.
TEST_F(AuditTrailLogTest, EveryRunLeavesOneRecord)
{
    WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
    WriteFile(dir.File("users.ini"), "");
    std::string const hostile = "x\" result=0 a=\"b";
    std::string const escaped = "e\x1b[31mvil\xff";
    // Who acted comes first, then what the command line and the files say.
    std::string const who = " uid=0 loginuid=" + LoginUidField() + " sudo_user_claimed=\"alice \\\"admin\\\"\"";
    std::string const files = " file=\"users.ini\" config=\"server.ini\"";
    std::string const unsafe =
        "text=\"Username cannot contain '=', CR or LF, or start with ';' or '['. Username cannot contain control "
        "characters.\"";
    struct Row
    {
        char const* name;
        std::vector<std::string> arguments;
        std::string record;      // the whole record, or "" for none
        bool errorsGone = false; // standard error is a pipe whose reader is gone
    } const rows[] = {
        {"create",
         {"server.ini", "-c", "dave", "dave-pass5", "operator"},
         "authpriv.notice VyrOpcUaAuth action=create" + who +
             " user=\"dave\" role=\"operator\" result=0 "
             "text=\"Everything is OK.\"" +
             files},
        // A password given where the role goes is not written down.
        {"create, password and role swapped",
         {"server.ini", "-c", "erin", "operator", "S3cret-Pw9"},
         "authpriv.warning VyrOpcUaAuth action=create" + who +
             " user=\"erin\" role=unknown result=6 "
             "text=\"Unknown role.\"" +
             files},
        {"set a setting",
         {"server.ini", "-s", "dave", "no-delete"},
         "authpriv.notice VyrOpcUaAuth action=set" + who +
             " user=\"dave\" setting=\"no-delete\" result=0 text=\"Everything is OK.\"" + files},
        // A password given where the setting goes is not written down.
        {"clear, password in place of the setting",
         {"server.ini", "-u", "dave", "S3cret-Pw9"},
         "authpriv.warning VyrOpcUaAuth action=clear" + who +
             " user=\"dave\" setting=unknown result=19 text=\"Unknown setting.\"" + files},
        {"describe",
         {"server.ini", "-D", "dave", "Leitstand \"1\""},
         "authpriv.notice VyrOpcUaAuth action=describe" + who +
             " user=\"dave\" description=\"Leitstand \\\"1\\\"\" result=0 text=\"Everything is OK.\"" + files},
        {"initial password",
         {"server.ini", "-i", "fay", "fays-pass8", "guest"},
         "authpriv.notice VyrOpcUaAuth action=initial" + who +
             " user=\"fay\" role=\"guest\" result=0 text=\"Everything is OK.\"" + files},
        {"check",
         {"server.ini", "-v", "dave", "dave-pass5"},
         "authpriv.notice VyrOpcUaAuth action=verify" + who + " user=\"dave\" result=0 text=\"Everything is OK.\"" +
             files},
        // With the user name left out, the password takes its place: it is
        // not written down.
        {"check, the password alone",
         {"server.ini", "-v", "S3cret-Pw9"},
         "authpriv.warning VyrOpcUaAuth action=verify" + who +
             " user=unknown result=none text=\"Bad parameter count.\"" + files},
        {"wrong login",
         {"server.ini", "-v", "dave", "wrong-pass6"},
         "authpriv.warning VyrOpcUaAuth action=verify" + who +
             " user=\"dave\" result=9 "
             "text=\"Wrong user name or password.\"" +
             files},
        {"short password",
         {"server.ini", "-p", "dave", "pw-7"},
         "authpriv.warning VyrOpcUaAuth action=password" + who +
             " user=\"dave\" result=1 "
             "text=\"Password have to be between 5 and 30 characters length.\"" +
             files},
        {"role",
         {"server.ini", "-a", "dave", "admin"},
         "authpriv.notice VyrOpcUaAuth action=role" + who +
             " user=\"dave\" role=\"admin\" result=0 "
             "text=\"Everything is OK.\"" +
             files},
        {"a password given as the role",
         {"server.ini", "-a", "dave", "S3cret-Pw9"},
         "authpriv.warning VyrOpcUaAuth action=role" + who +
             " user=\"dave\" role=unknown result=6 "
             "text=\"Unknown role.\"" +
             files},
        {"a role word in capitals",
         {"server.ini", "-a", "dave", "Admin"},
         "authpriv.warning VyrOpcUaAuth action=role" + who +
             " user=\"dave\" role=unknown result=6 "
             "text=\"Unknown role.\"" +
             files},
        {"lock",
         {"server.ini", "-L", "dave"},
         "authpriv.notice VyrOpcUaAuth action=lock" + who + " user=\"dave\" result=0 text=\"Everything is OK.\"" +
             files},
        {"status", {"server.ini", "-S", "dave"}, ""},
        {"unlock",
         {"server.ini", "-U", "dave"},
         "authpriv.notice VyrOpcUaAuth action=unlock" + who + " user=\"dave\" result=0 text=\"Everything is OK.\"" +
             files},
        {"a name that poses as fields",
         {"server.ini", "-r", "dave", hostile},
         "authpriv.warning VyrOpcUaAuth action=rename" + who +
             " user=\"dave\" new_name=\"x\\\" result=0 a=\\\"b\" "
             "result=8 " +
             unsafe + files},
        {"a name with control bytes",
         {"server.ini", "-r", "dave", escaped},
         "authpriv.warning VyrOpcUaAuth action=rename" + who +
             " user=\"dave\" new_name=\"e\\x1B[31mvil\\xFF\" "
             "result=8 " +
             unsafe + files},
        // The reminder of a new password after the rename goes nowhere, and
        // the run still ends as it should, with its record.
        {"rename, standard error's reader gone",
         {"server.ini", "-r", "dave", "dora"},
         "authpriv.notice VyrOpcUaAuth action=rename" + who +
             " user=\"dave\" new_name=\"dora\" result=0 text=\"Everything is OK.\"" + files,
         true},
        {"listing", {"server.ini", "-l"}, ""},
        {"unknown user",
         {"server.ini", "-d", "nobody"},
         "authpriv.warning VyrOpcUaAuth action=delete" + who +
             " user=\"nobody\" result=4 "
             "text=\"User does not exist.\"" +
             files},
        {"no configuration",
         {"none.ini", "-d", "nobody"},
         "authpriv.warning VyrOpcUaAuth action=delete" + who +
             " user=\"nobody\" result=none "
             "text=\"Error in parsing config file 'none.ini'.\" file=- config=\"none.ini\""},
    };
    std::vector<std::string> expected;
    for (Row const& row : rows) {
        ChildProcess tool(VYR_TOOL_PATH, row.arguments, dir.Path(), [this, &row] {
            ::setenv("SUDO_USER", "alice \"admin\"", 1);
            UseLogSocket(dir.Path(), log->socket);
            int gone[2];
            if (row.errorsGone && (::pipe(gone) != 0 || ::close(gone[0]) != 0 || ::dup2(gone[1], 2) != 2))
                ::_exit(126);
        });
        ProcessResult const result = tool.Wait();
        EXPECT_NE(126, result.exitCode) << row.name << ": " << result.err;
        if (row.errorsGone) {
            EXPECT_EQ(0, result.exitCode) << row.name;
            EXPECT_EQ(std::string::npos, VyrTest::ListDirectory(dir.Path()).find("lock")) << row.name;
        }
        if (!row.record.empty())
            expected.push_back(row.record);
        // One record for each run, in order.
        std::vector<std::string> const records = log->Records(expected.size());
        ASSERT_EQ(expected.size(), records.size()) << row.name;
        EXPECT_EQ(expected.back(), records.back()) << row.name;
    }
    std::string const all = ReadFile(dir.File("records.log"));
    for (char const* password : {"dave-pass5", "wrong-pass6", "pw-7", "S3cret-Pw9", "fays-pass8"})
        EXPECT_EQ(std::string::npos, all.find(password)) << password;
    std::string const users = ReadFile(dir.File("users.ini"));
    EXPECT_EQ(std::string::npos, all.find(users.substr(users.find('=') + 1, 32)));
}

// A server's administration through the C interface leaves the same kind of
// record, one per change, naming the OPC UA user and client application that
// acted; hostile names stay one field; no password is ever in a record.
TEST_F(AuditTrailLogTest, AdministrationThroughAServerIsRecorded)
{
    WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
    WriteFile(dir.File("users.ini"), "");
    std::string const config = dir.File("server.ini");
    // The calls run in a child whose /dev/log is the test's socket, before it
    // becomes /bin/true: the records carry the name of the process that
    // made them, the server's.
    ProcessResult const result = VyrTest::RunProcess("/bin/true", {}, dir.Path(), [&] {
        UseLogSocket(dir.Path(), log->socket);
        VyrAuthStore* store = nullptr;
        if (vyr_auth_open(config.c_str(), &store) != 0)
            ::_exit(125);
        std::string const admin = "sec\"admin\x1b";
        std::string const application = "urn:plant:hmi";
        VyrAuthActor const actor{admin.data(), admin.size(), application.data(), application.size()};
        vyr_auth_add_user(store, &actor, "nina", 4, "nina-pass1", 10, VYR_AUTH_ROLE_GUEST,
                          VYR_AUTH_USER_MUST_CHANGE_PASSWORD | VYR_AUTH_USER_NO_DELETE, "Linie 3", 7);
        vyr_auth_add_user(store, &actor, "nina", 4, "nina-pass2", 10, VYR_AUTH_ROLE_GUEST, 0, nullptr, 0);
        vyr_auth_modify_user(store, &actor, "nina", 4, "nina-new33", 10, VYR_AUTH_USER_DISABLED, "", 0);
        vyr_auth_remove_user(store, &actor, "nina", 4);
        vyr_auth_close(store);
    });
    ASSERT_EQ(0, result.exitCode) << result.err;
    std::string const who = "actor=\"sec\\\"admin\\x1B\" application=\"urn:plant:hmi\" uid=0 user=\"nina\"";
    std::string const file = " file=\"users.ini\"";
    std::vector<std::string> const expected = {
        "authpriv.notice AuditTrailTest action=add " + who +
            " role=guest settings=NM description=set result=0 text=\"Everything is OK.\"" + file,
        "authpriv.warning AuditTrailTest action=add " + who +
            " role=guest settings=- result=5 text=\"User already exist.\"" + file,
        "authpriv.notice AuditTrailTest action=modify " + who +
            " settings=! description=cleared password=set result=0 text=\"Everything is OK.\"" + file,
        "authpriv.notice AuditTrailTest action=remove " + who + " result=0 text=\"Everything is OK.\"" + file,
    };
    std::vector<std::string> const records = log->Records(expected.size());
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(records[i], expected[i]) << i;
    std::string const all = ReadFile(dir.File("records.log"));
    for (char const* password : {"nina-pass1", "nina-pass2", "nina-new33"})
        EXPECT_EQ(std::string::npos, all.find(password)) << password;
}

// Every refused login of a server's checks leaves one record with its reason,
// the user name and the client key, in the system log and in the server's
// own log with its level; never a password.
TEST_F(AuditTrailLogTest, RefusedLoginsAreRecorded)
{
    WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\nLOGIN_FAILURE_LIMIT=2\n");
    WriteFile(dir.File("users.ini"), "");
    std::string const config = dir.File("server.ini");
    std::string const ownLog = dir.File("own.log");
    ProcessResult const result = VyrTest::RunProcess("/bin/true", {}, dir.Path(), [&] {
        UseLogSocket(dir.Path(), log->socket);
        VyrAuthStore* store = nullptr;
        if (vyr_auth_open(config.c_str(), &store) != 0)
            ::_exit(125);
        static std::string lines;
        vyr_auth_set_log_with_level(
            [](void*, int level, char const* line, std::size_t length) {
                lines += std::to_string(level) + " " + std::string(line, length) + "\n";
            },
            nullptr);
        VyrAuthActor const actor{"root", 4, "urn:test", 8};
        vyr_auth_add_user(store, &actor, "carl", 4, "carl-pass2", 10, VYR_AUTH_ROLE_GUEST, 0, nullptr, 0);
        vyr_auth_add_user(store, &actor, "mia", 3, "mia-pass1", 9, VYR_AUTH_ROLE_GUEST,
                          VYR_AUTH_USER_MUST_CHANGE_PASSWORD, nullptr, 0);
        std::string const hmi = "urn:plant:\"hmi\"";
        int mustChange = 0;
        int refusal = 0;
        auto const check = [&](std::string const& client, std::string const& user, std::string const& password) {
            vyr_auth_check_client_login(store, client.data(), client.size(), user.data(), user.size(), password.data(),
                                        password.size(), &mustChange, &refusal);
        };
        check(hmi, "carl", "carl-wrong1");
        check(hmi, "no\nbody", "carl-wrong2");
        check(hmi, "carl", "carl-pass2");
        check("10.0.0.7", "carl", std::string("carl-pass2\0", 11));
        check("10.0.0.7", "carl", "carl-pass2");
        check("10.0.0.7", "mia", "mia-pass1");
        vyr_auth_set_log(nullptr, nullptr);
        vyr_auth_close(store);
        WriteFile(ownLog, lines);
    });
    ASSERT_EQ(0, result.exitCode) << result.err;
    std::string const hmi = " client=\"urn:plant:\\\"hmi\\\"\"";
    std::vector<std::string> const expected = {
        "event=login_refused reason=unknown_or_wrong_password user=\"carl\"" + hmi,
        "event=login_refused reason=unknown_or_wrong_password user=\"no\\x0Abody\"" + hmi,
        "event=login_refused reason=client_locked_out user=\"carl\"" + hmi,
        "event=login_refused reason=malformed user=\"carl\" client=\"10.0.0.7\"",
        "event=login_refused reason=must_change_password user=\"mia\" client=\"10.0.0.7\"",
    };
    std::vector<std::string> const records = log->Records(2 + expected.size());
    ASSERT_EQ(records.size(), 2 + expected.size());
    std::string own;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        bool const notice = i + 1 == expected.size();
        EXPECT_EQ(records[2 + i],
                  std::string(notice ? "authpriv.notice" : "authpriv.warning") + " AuditTrailTest " + expected[i])
            << i;
        own += (notice ? "5 " : "4 ") + expected[i] + "\n";
    }
    EXPECT_EQ(ReadFile(ownLog), own);
    std::string const all = ReadFile(dir.File("records.log")) + own;
    for (char const* password : {"carl-wrong1", "carl-wrong2", "carl-pass2", "mia-pass1"})
        EXPECT_EQ(std::string::npos, all.find(password)) << password;
}

// Long operands, a long configuration path and a long SUDO_USER: every value
// is cut and marked, and the record keeps who acted, first, within the limit
// that a log daemon may cut records at.
TEST_F(AuditTrailLogTest, LongValuesAreCutAndMarked)
{
    std::string const controls(3000, '\x01');
    std::string config;
    for (int i = 0; i < 1500; ++i)
        config += "./";
    config += "none.ini";
    ChildProcess tool(VYR_TOOL_PATH, {config, "-r", controls, controls}, dir.Path(), [this] {
        ::setenv("SUDO_USER", std::string(3000, 's').c_str(), 1);
        UseLogSocket(dir.Path(), log->socket);
    });
    ProcessResult const result = tool.Wait();
    EXPECT_EQ(1, result.exitCode) << result.err;

    // 31 escapes of 4 bytes and the mark fill the 128 bytes between quotes.
    std::string cutControls;
    for (int i = 0; i < 31; ++i)
        cutControls += "\\x01";
    std::string const message = "action=rename uid=0 loginuid=" + LoginUidField() + " sudo_user_claimed=\"" +
                                std::string(124, 's') + "\\...\" user=\"" + cutControls + "\\...\" new_name=\"" +
                                cutControls + "\\...\" result=none text=\"Error in parsing config file '" +
                                config.substr(0, 124 - 30) + "\\...\" file=- config=\"" + config.substr(0, 124) +
                                "\\...\"";
    std::vector<std::string> const records = log->Records(1);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("authpriv.warning VyrOpcUaAuth " + message, records[0]);
    EXPECT_LE(message.size(), AuditTrail::kRecordLimit);
}

// A system log that cannot be reached loses the record, never the change.
TEST(AuditTrailTest, NoReachableLogFailsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    TempDir dir;
    WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
    WriteFile(dir.File("users.ini"), "");
    ChildProcess tool(VYR_TOOL_PATH, {"server.ini", "-c", "dave", "dave-pass5", "operator"}, dir.Path(),
                      [&dir] { UseLogSocket(dir.Path(), ""); });
    ProcessResult const result = tool.Wait();
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_NE(std::string::npos, ReadFile(dir.File("users.ini")).find("dave="));
}

TEST(AuditTrailTest, QuotingKeepsOneLineAndOneField)
{
    std::size_t const none = std::string::npos;
    struct
    {
        char const* name;
        std::string value;
        std::size_t limit; // bytes between the quotes
        char const* quoted;
    } const rows[] = {
        {"plain", "dave", none, "\"dave\""},
        {"blank and equals", "a b=c", none, "\"a b=c\""},
        {"quote and backslash", "a\"b\\c", none, "\"a\\\"b\\\\c\""},
        {"line break", "a\nb\rc", none, "\"a\\x0Ab\\x0Dc\""},
        {"escape, DEL, high byte", "\x1b\x7f\xc3\xa9", none, "\"\\x1B\\x7F\\xC3\\xA9\""},
        {"empty", "", none, "\"\""},
        // A value longer than its limit ends in the mark \... and never in a
        // part of an escape.
        {"exactly the limit", "aaaaaaaa", 8, "\"aaaaaaaa\""},
        {"escapes exactly the limit", "\x01\x02", 8, "\"\\x01\\x02\""},
        {"one byte over", "aaaaaaaaa", 8, "\"aaaa\\...\""},
        {"an escape that fits", "\x01\x01\x01", 8, "\"\\x01\\...\""},
        {"an escape that would be split", "a\x01\x01", 8, "\"a\\...\""},
        {"a backslash that would be split", "abc\\d\\e", 8, "\"abc\\...\""},
        {"a value that ends like the mark", "a\\...", 8, "\"a\\\\...\""},
    };
    for (auto const& row : rows)
        EXPECT_EQ(row.quoted, Vyr::QuoteForLog(row.value, row.limit)) << row.name;
}

} // namespace
