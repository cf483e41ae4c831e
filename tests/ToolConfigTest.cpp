/*
 * Tests ReadToolConfig, which finds the credentials file path and the salt in a server
 * configuration file. Each lookup runs in a forked child through RunLookup. The child can change
 * its working directory, root or user without touching the test process, and its console output
 * and out-strings come back through three pipes. Table cases cover the key rules, repeated keys,
 * the early stop once all three keys are seen, and the order in which errors are reported. Further
 * tests cover how USE_RELATIVE_PATH builds a path from the configuration file's location and how
 * files that cannot be read are reported.
 */
#include "tool/ToolConfig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using VyrTest::TempDir;
using VyrTest::WriteFile;

// The message for a missing path goes to standard output, blank line included, as the cases with
// kNotFound in the out column expect.
std::string const kNotFound = "Parameter CREDENTIALS_INI_PATH was not found.\n\n";

// How the child process that runs the lookup is set up.
struct Setting
{
    // Each field is applied in turn in the child before the lookup, and any step that fails ends
    // the child with status 3.
    std::string cwd;           // working directory of the lookup; empty: unchanged
    bool chrootToCwd = false;  // make the working directory the root first
    bool unprivileged = false; // run as user and group 65534
};

// One lookup as seen from outside: its result, both out-strings, and what it
// printed on standard output and standard error.
struct Lookup
{
    // setUp stays false both when the child could not be set up and when a pipe or fork failed in
    // the parent. The other fields are filled only after a finished lookup.
    bool setUp = false; // false: the child could not be set up as asked
    bool result = false;
    std::string credentialsPath;
    std::string salt;
    std::string out;
    std::string err;
};

// Reads until end of file, which comes only after every write end is closed, then closes the
// descriptor.
std::string Drain(int fd)
{
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0)
        text.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs ReadToolConfig in a child process, so that its console output, its
// working directory and its user are its own. The out-strings start with
// stale text, which the lookup must replace.
Lookup RunLookup(std::string const& configPath, Setting const& setting = Setting())
{
    int outPipe[2];
    int errPipe[2];
    int resultPipe[2];
    Lookup lookup;
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || ::pipe(resultPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return lookup;
    }
    // Flushing before the fork keeps output buffered in the parent from being written a second
    // time by the child.
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::close(resultPipe[0]);
        // Descriptors 1 and 2 are moved onto the pipes so that everything the lookup prints is
        // captured apart from the test's own output.
        if (::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0)
            ::_exit(3);
        if (!setting.cwd.empty() && ::chdir(setting.cwd.c_str()) != 0)
            ::_exit(3);
        // chroot comes before the change of user because it needs privilege, and chdir("/") then
        // puts the working directory inside the new root.
        if (setting.chrootToCwd && (::chroot(".") != 0 || ::chdir("/") != 0))
            ::_exit(3);
        if (setting.unprivileged && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                     ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        Vyr::Auth::ServerConfig config;
        config.credentialsPath = "stale path";
        config.salt = "stale salt";
        bool const result = ReadToolConfig(configPath, config);
        // _exit does not flush stdio, so the lookup's buffered output is flushed here before the
        // child ends.
        std::fflush(nullptr);
        // A NUL separates the two out-strings. For a true result with path "u" and salt "s" the
        // report is "1u", NUL, "s".
        std::string const report = (result ? "1" : "0") + config.credentialsPath + '\0' + config.salt;
        ssize_t const written = ::write(resultPipe[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 4);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(resultPipe[1]);
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return lookup;
    }
    // The child's output is small enough for the pipes; read it after it ended.
    int status = 0;
    ::waitpid(child, &status, 0);
    lookup.out = Drain(outPipe[0]);
    lookup.err = Drain(errPipe[0]);
    std::string const report = Drain(resultPipe[0]);
    // Status 3 means the child could not be set up as asked, so setUp stays false and the caller
    // may skip the row.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return lookup;
    lookup.setUp = true;
    std::size_t const nul = report.find('\0');
    // A signal, a short write of the report (status 4) or a report without the separator means the
    // lookup itself did not finish.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nul == std::string::npos) {
        ADD_FAILURE() << "the lookup did not finish; standard error: " << lookup.err;
        return lookup;
    }
    lookup.result = report[0] == '1';
    lookup.credentialsPath = report.substr(1, nul - 1);
    lookup.salt = report.substr(nul + 1);
    return lookup;
}

// Diagnostics on standard error; 'PATH' stands for the quoted configuration
// path.
std::string StructureError(int line)
{
    // Built from 'PATH' so that WithPath can put the real configuration path in its place.
    return "Invalid structure in INI file 'PATH' on line " + std::to_string(line) + ".\n";
}

std::string InvalidWord(std::string const& value)
{
    return "Invalid value '" + value +
           "' of USE_RELATIVE_PATH in configuration file 'PATH'; use Y, YES, ON, N, NO "
           "or OFF.\n";
}

std::string InvalidSetting(std::string const& value, std::string const& key, std::string const& what)
{
    return "Invalid value '" + value + "' of " + key + " in configuration file 'PATH'; use " + what + ".\n";
}

// Only the first "'PATH'" is replaced, and at + 1 skips the opening quote. A text without it, such
// as "" or kNotFound, comes back unchanged.
std::string WithPath(std::string text, std::string const& path)
{
    std::size_t const at = text.find("'PATH'");
    if (at != std::string::npos)
        text.replace(at + 1, 4, path);
    return text;
}

// Configuration texts read from an absolute path. In `credentialsPath`, a
// leading "DIR/" stands for the configuration file's directory.
struct ContentCase
{
    char const* name;
    std::string content;
    bool result;
    std::string credentialsPath;
    std::string salt;
    std::string out;
    std::string err; // standard error, 'PATH' for the quoted configuration path
};

// All three keys the lookup looks for, each with a value, which is what allows it to stop reading
// early.
std::string const kAll = "[APPLICATION]\r\nUSE_RELATIVE_PATH=N\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\n"
                         "OPTIONAL_ENCODING_SALT=salt\r\n";

// Only CREDENTIALS_INI_PATH under [AUTH], OPTIONAL_ENCODING_SALT under [AUTH] and
// USE_RELATIVE_PATH under [APPLICATION] count, matched byte for byte. Among repeated keys the last
// non-empty value wins. Once all three are met, even with empty values, no more values are taken.
// A later structure error is still reported, but the result stays true. The 189-byte comment line
// places the [AUTH] header at the end of a read. A failed lookup may still leave the path or salt
// it had found, as the rows ending with "u" and false show.
std::vector<ContentCase> const kContentCases = {
    {"the three keys", kAll, true, "users.ini", "salt", "", ""},
    {"relative path", "[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\n",
     true, "DIR/users.ini", "", "", ""},
    {"AUTH header at the end of a read, its key in the next",
     ";" + std::string(189, 'c') + "\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\n", true, "u", "", "", ""},
    {"salt keeps its blanks", "[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\nOPTIONAL_ENCODING_SALT= pep per\t\r\n", true, "u",
     " pep per\t", "", ""},

    // Sections and keys that are not looked at.
    {"empty file", "", false, "", "", kNotFound, ""},
    {"no AUTH section", "[APPLICATION]\r\nUSE_RELATIVE_PATH=Y\r\n", false, "", "", kNotFound, ""},
    {"lower-case section", "[auth]\r\nCREDENTIALS_INI_PATH=u\r\n", false, "", "", kNotFound, ""},
    {"blank in the section name", "[AUTH ]\r\nCREDENTIALS_INI_PATH=u\r\n", false, "", "", kNotFound, ""},
    {"blanks around the equals sign", "[AUTH]\r\nCREDENTIALS_INI_PATH = u\r\n", false, "", "", kNotFound, ""},
    {"key before the first header", "CREDENTIALS_INI_PATH=u\r\n[AUTH]\r\n", false, "", "", kNotFound, ""},
    {"key under the wrong section", "[APPLICATION]\r\nCREDENTIALS_INI_PATH=u\r\n[AUTH]\r\n", false, "", "", kNotFound,
     ""},
    {"USE_RELATIVE_PATH and salt under AUTH and APPLICATION swapped",
     "[APPLICATION]\r\nOPTIONAL_ENCODING_SALT=s\r\n[AUTH]\r\nUSE_RELATIVE_PATH=bogus\r\nCREDENTIALS_INI_PATH=u\r\n",
     true, "u", "", "", ""},

    // Repeated keys.
    {"last non-empty path wins, empty never clears",
     "[AUTH]\r\nCREDENTIALS_INI_PATH=a\r\nCREDENTIALS_INI_PATH=b\r\n[OTHER]\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=\r\n",
     true, "b", "", "", ""},
    {"last non-empty salt wins, empty never clears",
     "[AUTH]\r\nOPTIONAL_ENCODING_SALT=s1\r\nOPTIONAL_ENCODING_SALT=s2\r\nOPTIONAL_ENCODING_SALT=\r\n"
     "CREDENTIALS_INI_PATH=u\r\n",
     true, "u", "s2", "", ""},
    {"last USE_RELATIVE_PATH wins",
     "[APPLICATION]\r\nUSE_RELATIVE_PATH=Y\r\nUSE_RELATIVE_PATH=OFF\r\n[AUTH]\r\n"
     "CREDENTIALS_INI_PATH=u\r\n",
     true, "u", "", "", ""},

    // USE_RELATIVE_PATH words.
    {"USE_RELATIVE_PATH ON", "[APPLICATION]\r\nUSE_RELATIVE_PATH=ON\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\n", true,
     "DIR/u", "", "", ""},
    {"USE_RELATIVE_PATH NO", "[APPLICATION]\r\nUSE_RELATIVE_PATH=NO\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\n", true, "u",
     "", "", ""},
    {"lower-case yes fails, naming the key and the words",
     "[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\n[APPLICATION]\r\nUSE_RELATIVE_PATH=yes\r\n", false, "u", "", "",
     InvalidWord("yes")},
    {"True fails", "[APPLICATION]\r\nUSE_RELATIVE_PATH=True\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\n", false, "", "", "",
     InvalidWord("True")},

    // Early stop once all three keys were met, empty values included.
    {"empty USE_RELATIVE_PATH and salt count as met",
     "[APPLICATION]\r\nUSE_RELATIVE_PATH=\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\nOPTIONAL_ENCODING_SALT=\r\nbad\r\n",
     true, "u", "", "", StructureError(6)},
    {"structure error after the three keys is said and ends only the password settings", kAll + "bad\r\n", true,
     "users.ini", "salt", "", StructureError(6)},
    {"NUL after the three keys is said and ends only the password settings", kAll + std::string("x=\0\r\n", 5), true,
     "users.ini", "salt", "", StructureError(6)},
    {"later path after the three keys is never seen", kAll + "CREDENTIALS_INI_PATH=other.ini\r\n", true, "users.ini",
     "salt", "", ""},
    {"invalid word after the three keys is never seen", kAll + "[APPLICATION]\r\nUSE_RELATIVE_PATH=bogus\r\n", true,
     "users.ini", "salt", "", ""},
    {"three keys with an empty path fail although a later line has one",
     "[APPLICATION]\r\nUSE_RELATIVE_PATH=N\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=\r\nOPTIONAL_ENCODING_SALT=s\r\n"
     "CREDENTIALS_INI_PATH=u\r\n",
     false, "", "s", kNotFound, ""},
    {"without the salt key the whole file is read",
     "[APPLICATION]\r\nUSE_RELATIVE_PATH=N\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\nbad\r\n", false, "u", "", "",
     StructureError(5)},
    {"structure error before the path", "[AUTH]\r\nbad\r\nCREDENTIALS_INI_PATH=u\r\n", false, "", "", "",
     StructureError(2)},

    // A refused password setting is said only once the credentials file is
    // known; an earlier failure of the lookup is said instead.
    {"refused setting above the path", "[AUTH]\r\nPASSWORD_ENCODING=MD5\r\nCREDENTIALS_INI_PATH=u\r\n", false, "u", "",
     "", InvalidSetting("MD5", "PASSWORD_ENCODING", "LEGACY or ARGON2ID")},
    {"refused setting, then an invalid USE_RELATIVE_PATH",
     "[AUTH]\r\nPASSWORD_ENCODING=MD5\r\nCREDENTIALS_INI_PATH=u\r\n[APPLICATION]\r\nUSE_RELATIVE_PATH=yes\r\n", false,
     "u", "", "", InvalidWord("yes")},
    {"refused setting without a path", "[AUTH]\r\nPASSWORD_ENCODING=MD5\r\n", false, "", "", kNotFound, ""},
    {"refused setting, then a structure error above the three keys",
     "[AUTH]\r\nPASSWORD_ENCODING=MD5\r\nCREDENTIALS_INI_PATH=u\r\nbad\r\n", false, "u", "", "", StructureError(4)},
    {"refused setting below the three keys, only the first is said",
     kAll + "ARGON2ID_OPSLIMIT=0\r\nARGON2ID_MEMLIMIT_KIB=7\r\nbad\r\n", false, "users.ini", "salt", "",
     InvalidSetting("0", "ARGON2ID_OPSLIMIT", "a whole number from 1 to 4294967295")},
    {"refused setting below a structure error is not read", kAll + "bad\r\nPASSWORD_QUALITY=ON\r\n", true, "users.ini",
     "salt", "", StructureError(6)},
    {"refused login setting", "[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\nLOGIN_LOCKOUT_SECONDS=-1\r\n", false, "u", "", "",
     InvalidSetting("-1", "LOGIN_LOCKOUT_SECONDS", "a whole number from 0 to 31536000")},
    {"refused login setting", "[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\nLOGIN_FAILURE_LIMIT=x\r\n", false, "u", "", "",
     InvalidSetting("x", "LOGIN_FAILURE_LIMIT", "a whole number from 0 to 1000000")},
    {"refused memory limit", "[AUTH]\r\nCREDENTIALS_INI_PATH=u\r\nARGON2ID_MEMLIMIT_KIB=4294967296\r\n", false, "u", "",
     "", InvalidSetting("4294967296", "ARGON2ID_MEMLIMIT_KIB", "a whole number of KiB from 8 to 4294967295")},
};

TEST(ToolConfigTest, ContentCases)
{
    TempDir dir;
    std::string const path = dir.File("server.ini");
    for (ContentCase const& row : kContentCases) {
        WriteFile(path, row.content);
        Lookup const lookup = RunLookup(path);
        std::string expectedPath = row.credentialsPath;
        // "DIR" stands for the configuration file's directory and the slash after it is kept, so
        // "DIR/users.ini" becomes the temporary directory followed by "/users.ini".
        if (expectedPath.compare(0, 4, "DIR/") == 0)
            expectedPath.replace(0, 3, dir.Path());
        EXPECT_EQ(lookup.result, row.result) << row.name;
        EXPECT_EQ(lookup.credentialsPath, expectedPath) << row.name;
        EXPECT_EQ(lookup.salt, row.salt) << row.name;
        EXPECT_EQ(lookup.out, row.out) << row.name;
        EXPECT_EQ(lookup.err, WithPath(row.err, path)) << row.name;
    }
}

// With USE_RELATIVE_PATH true, the configuration path up to its last slash or
// backslash goes in front of the credentials path; the search never looks at
// the first character. Configuration paths are relative to the working
// directory, and a backslash is an ordinary byte of a file name here.
TEST(ToolConfigTest, RelativePathResolution)
{
    struct Row
    {
        char const* name;
        std::string configDir; // directory to create, "" for none
        std::string configPath;
        std::string credentials;
        std::string expected;
    } const rows[] = {
        {"directory with a slash", "conf", "conf/server.ini", "users.ini", "conf/users.ini"},
        {"two levels", "conf/sub", "conf/sub/server.ini", "users.ini", "conf/sub/users.ini"},
        {"backslash", "", "conf\\server.ini", "users.ini", "conf\\users.ini"},
        {"backslash after a slash", "a", "a/b\\server.ini", "users.ini", "a/b\\users.ini"},
        {"slash after a backslash", "a\\b", "a\\b/server.ini", "users.ini", "a\\b/users.ini"},
        {"dot directory", "", "./server.ini", "users.ini", "./users.ini"},
        {"no directory", "", "server.ini", "users.ini", "users.ini"},
        {"first character never examined", "", "\\server.ini", "users.ini", "users.ini"},
        {"one-character path", "", "s", "users.ini", "users.ini"},
        {"absolute credentials path gets the prefix too", "conf", "conf/server.ini", "/etc/users.ini",
         "conf//etc/users.ini"},
        {"credentials path with a backslash", "conf", "conf/server.ini", "..\\users.ini", "conf/..\\users.ini"},
    };
    for (Row const& row : rows) {
        // Each row gets its own directory, so directories created for one row cannot affect
        // another.
        TempDir dir;
        if (!row.configDir.empty()) {
            ASSERT_EQ(std::system(("mkdir -p '" + dir.File(row.configDir) + "'").c_str()), 0) << row.name;
        }
        WriteFile(dir.File(row.configPath),
                  "[APPLICATION]\r\nUSE_RELATIVE_PATH=Y\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=" + row.credentials + "\r\n");
        Setting setting;
        // The lookup runs with the temporary directory as its working directory, so each relative
        // configuration path is found there.
        setting.cwd = dir.Path();
        Lookup const lookup = RunLookup(row.configPath, setting);
        EXPECT_TRUE(lookup.result) << row.name;
        EXPECT_EQ(lookup.credentialsPath, row.expected) << row.name;
        // A successful lookup prints nothing on either stream.
        EXPECT_EQ(lookup.out + lookup.err, "") << row.name;
    }
}

// A configuration file directly under the root: its only slash is the first
// character, which is never examined, so the path stays as it is.
TEST(ToolConfigTest, ConfigurationAtTheRootAddsNoPrefix)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the lookup in a directory made the root";
    TempDir dir;
    WriteFile(dir.File("server.ini"),
              "[APPLICATION]\r\nUSE_RELATIVE_PATH=Y\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\n");
    Setting setting;
    setting.cwd = dir.Path();
    setting.chrootToCwd = true;
    // Inside the new root, the configuration path is absolute with a single slash at its start.
    Lookup const lookup = RunLookup("/server.ini", setting);
    // Even as root, chroot may be refused, for example in a restricted container, and then the
    // child reports a failed setup.
    if (!lookup.setUp)
        GTEST_SKIP() << "chroot is not permitted here";
    EXPECT_TRUE(lookup.result);
    EXPECT_EQ(lookup.credentialsPath, "users.ini");
}

TEST(ToolConfigTest, ConfigurationThatCannotBeRead)
{
    TempDir dir;
    std::string const missing = dir.File("missing.ini");
    std::string const directory = dir.File("dir.ini");
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    std::string const secret = dir.File("secret.ini");
    WriteFile(secret, kAll);
    std::string const fifo = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The file may be read only by its owner, while the directory may be entered by anyone, so the
    // unprivileged lookup reaches the file but is refused when it opens it.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);

    struct Row
    {
        char const* name;
        std::string path;
        bool unprivileged;
        std::string err;
    } const rows[] = {
        {"missing file", missing, false, "Missing configuration file '" + missing + "'.\n"},
        {"directory", directory, false,
         "Cannot read file '" + directory + "': it is a directory, not a regular file.\n"},
        // Neither is opened: a FIFO without a writer would block the run,
        // a device could be read forever.
        {"FIFO", fifo, false, "Cannot read file '" + fifo + "': it is a FIFO, not a regular file.\n"},
        {"device", "/dev/zero", false, "Cannot read file '/dev/zero': it is a character device, not a regular file.\n"},
        {"file the user may not read", secret, true, "Cannot read file '" + secret + "': Permission denied.\n"},
    };
    for (Row const& row : rows) {
        // The unprivileged row needs root so that the child can change its user.
        if (row.unprivileged && ::geteuid() != 0)
            continue; // only root can run the child as another user
        Setting setting;
        setting.unprivileged = row.unprivileged;
        Lookup const lookup = RunLookup(row.path, setting);
        if (!lookup.setUp)
            continue; // the unprivileged user is not available here
        EXPECT_FALSE(lookup.result) << row.name;
        // Both stale out-strings must be replaced by empty ones when the configuration cannot be
        // read.
        EXPECT_EQ(lookup.credentialsPath + "|" + lookup.salt, "|") << row.name;
        EXPECT_EQ(lookup.out, "") << row.name;
        // These failures are reported on standard error only, naming the path and the kind of file
        // found or the reason the system gave.
        EXPECT_EQ(lookup.err, row.err) << row.name;
    }
}

} // namespace
