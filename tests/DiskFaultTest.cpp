// Every changing action of the command line meets a disk that will not take
// its new file: a file-size limit below the new file's size, on the atomic
// path and on the in-place path that a hard-linked file takes, within a large
// file that a change copies from file to file in parts, and an
// unprivileged user who may read the credentials file but write neither it
// nor its directory. Each run must report that the change cannot be written,
// exit with 1 and leave the file byte for byte as it was.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;
std::string const kWriteFailed = "Error: Changes cannot be written to INI file. (3)\n\n";

std::string const kConfig =
    "[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\nOPTIONAL_ENCODING_SALT=\r\n";
std::string const kCredentials = "[ADMIN]\r\nalice=OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF\r\n\r\n"
                                 "[OPERATOR]\r\nbob=DKLEGMFPHHODIGIPAOAPIMIPMNLPDJGF\r\n"
                                 "carol=FCIJFDOFFOANBELAHHGGNEGCAOJOEICE\r\n\r\n"
                                 "[GUEST]\r\nguest=LMFOHOBFAFIMHNEDDNLBMKNNCNLKGGHP\r\n";

struct Action
{
    char const* name;
    std::vector<std::string> arguments; // after the configuration path
};

Action const kActions[] = {
    {"create", {"-c", "dave", "secret1", "operator"}},
    {"password", {"-p", "alice", "another1"}},
    {"role", {"-a", "bob", "guest"}},
    {"rename", {"-r", "carol", "caroline"}},
    {"delete", {"-d", "guest"}},
};

// The same users with 200,000 more in each section: about 26 MB, which a
// change copies from file to file in several parts, each flushed to the disk
// while the next is read.
std::string const& LargeCredentials()
{
    static std::string const text = [] {
        std::string large;
        std::size_t at = 0;
        for (char const* const header : {"[OPERATOR]", "[GUEST]"}) {
            std::size_t const next = kCredentials.find(header, at);
            large += kCredentials.substr(at, next - at - 2); // without the empty line
            for (int user = 0; user < 200000; ++user)
                large += "filler" + std::to_string(1000000 + user) + std::string(1, header[1]) +
                         "=OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF\r\n";
            large += "\r\n";
            at = next;
        }
        large += kCredentials.substr(at);
        for (int user = 0; user < 200000; ++user)
            large += "filler" + std::to_string(1000000 + user) + "z=OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF\r\n";
        return large;
    }();
    return text;
}

// A directory that uid 65534 may enter and read, with the two files.
void WriteFiles(TempDir const& dir, std::string const& credentials = kCredentials)
{
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    WriteFile(dir.File("server.ini"), kConfig);
    WriteFile(dir.File("users.ini"), credentials);
}

std::vector<std::string> Arguments(Action const& action)
{
    std::vector<std::string> arguments{"server.ini"};
    arguments.insert(arguments.end(), action.arguments.begin(), action.arguments.end());
    return arguments;
}

// The size of the file that the action writes when nothing is in its way.
off_t NewFileSize(Action const& action, std::string const& credentials = kCredentials)
{
    TempDir dir;
    WriteFiles(dir, credentials);
    ProcessResult const result = RunProcess(kTool, Arguments(action), dir.Path());
    EXPECT_EQ(0, result.exitCode) << action.name << ": " << result.out << result.err;
    std::string const written = ReadFile(dir.File("users.ini"));
    EXPECT_NE(credentials, written) << action.name;
    return static_cast<off_t>(written.size());
}

// In the child: a file-size limit, whose signal is ignored so that a write
// beyond it fails instead of killing the process.
std::function<void()> FileSizeLimit(off_t bytes)
{
    return [bytes] {
        struct rlimit const limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
    };
}

void ExpectRefusedAndUnchanged(ProcessResult const& result, TempDir const& dir, std::string const& files,
                               std::string const& name, std::string const& credentials = kCredentials)
{
    EXPECT_EQ(kWriteFailed, result.out) << name << "; stderr: " << result.err;
    EXPECT_EQ(1, result.exitCode) << name;
    EXPECT_TRUE(credentials == ReadFile(dir.File("users.ini"))) << name << ": the file changed";
    EXPECT_EQ(files, VyrTest::ListDirectory(dir.Path())) << name << ": a temporary file was left behind";
}

} // namespace

TEST(DiskFaultTest, FileSizeLimitBelowTheNewFile)
{
    int faults = 0;
    for (Action const& action : kActions) {
        off_t const newSize = NewFileSize(action);
        ASSERT_GT(newSize, 1) << action.name;
        // A limit that lets all but the last byte through, and one that
        // stops the first write.
        for (off_t const limit : {newSize - 1, off_t{1}}) {
            for (bool const hardLinked : {false, true}) {
                std::string const name = std::string(action.name) + ", limit " + std::to_string(limit) +
                                         (hardLinked ? ", hard-linked file (rewritten in place)" : "");
                TempDir dir;
                WriteFiles(dir);
                std::string files = "server.ini users.ini";
                if (hardLinked) {
                    ASSERT_EQ(0, ::link(dir.File("users.ini").c_str(), dir.File("other-name.ini").c_str()));
                    files = "other-name.ini " + files;
                }
                ProcessResult const result = RunProcess(kTool, Arguments(action), dir.Path(), FileSizeLimit(limit));
                ASSERT_NE(126, result.exitCode) << name << ": setrlimit failed in the child";
                ExpectRefusedAndUnchanged(result, dir, files, name);
                if (hardLinked) {
                    EXPECT_EQ(kCredentials, ReadFile(dir.File("other-name.ini"))) << name;
                }
                ++faults;
            }
        }
    }
    RecordProperty("faults", faults);
    std::printf("file-size faults injected: %d\n", faults);
}

TEST(DiskFaultTest, FileSizeLimitWithinALargeFile)
{
    std::string const& credentials = LargeCredentials();
    int faults = 0;
    for (Action const& action : kActions) {
        off_t const newSize = NewFileSize(action, credentials);
        ASSERT_GT(newSize, off_t{20} << 20) << action.name;
        // A limit within the second part that the kernel copies, after the
        // first has been flushed, and one that lets all but the last byte
        // through.
        for (off_t const limit : {off_t{12} << 20, newSize - 1}) {
            std::string const name = std::string(action.name) + ", limit " + std::to_string(limit);
            TempDir dir;
            WriteFiles(dir, credentials);
            ProcessResult const result = RunProcess(kTool, Arguments(action), dir.Path(), FileSizeLimit(limit));
            ASSERT_NE(126, result.exitCode) << name << ": setrlimit failed in the child";
            ExpectRefusedAndUnchanged(result, dir, "server.ini users.ini", name, credentials);
            ++faults;
        }
    }
    RecordProperty("faults", faults);
    std::printf("file-size faults injected in a large file: %d\n", faults);
}

TEST(DiskFaultTest, UnprivilegedUserMayReadButNotWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    int faults = 0;
    VyrTest::SharedCopy const tool(kTool);
    for (Action const& action : kActions) {
        TempDir dir;
        WriteFiles(dir); // root's files, 0644, in root's directory, 0755
        ASSERT_EQ(0, ::chmod(dir.File("users.ini").c_str(), 0644));
        ProcessResult const result = RunProcess(tool.Path(), Arguments(action), dir.Path(), [] {
            if (!VyrTest::BecomeNobody())
                ::_exit(126);
        });
        ASSERT_NE(126, result.exitCode) << action.name << ": cannot become uid 65534";
        ExpectRefusedAndUnchanged(result, dir, "server.ini users.ini", action.name);
        ++faults;
    }
    RecordProperty("faults", faults);
    std::printf("unwritable-file faults injected: %d\n", faults);
}
