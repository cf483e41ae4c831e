// A save through the command line, run as root, on a credentials file that
// another account owns: the new file keeps owner, group and permission bits,
// and a credentials path that is a symbolic link stays that link.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using VyrTest::ProcessResult;
using VyrTest::ReadFile;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

std::string const kTool = VYR_TOOL_PATH;
std::string const kConfig = "[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\n";
std::string const kCredentials = "[ADMIN]\r\nalice=OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF\r\n";

} // namespace

TEST(OwnershipTest, SaveKeepsOwnerGroupModeAndLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another account";
    struct Row
    {
        char const* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        char const* linkTarget; // users.ini is a symbolic link to this, or a file
    };
    Row const rows[] = {
        {"file of 65534:65534, 0640", 65534, 65534, 0640, nullptr},
        {"file of root:65534, 0660", 0, 65534, 0660, nullptr},
        {"link to a file of 65534:65534, 0640", 65534, 65534, 0640, "data/users.ini"},
        {"absolute link to a file of 65534:65534, 0600", 65534, 65534, 0600, ""},
    };
    for (Row const& row : rows) {
        TempDir dir;
        WriteFile(dir.File("server.ini"), kConfig);
        ASSERT_EQ(0, ::mkdir(dir.File("data").c_str(), 0755)) << row.name;
        std::string file = dir.File("users.ini");
        std::string linkTarget;
        if (row.linkTarget != nullptr) {
            file = dir.File("data/users.ini");
            linkTarget = *row.linkTarget != '\0' ? row.linkTarget : file;
            ASSERT_EQ(0, ::symlink(linkTarget.c_str(), dir.File("users.ini").c_str())) << row.name;
        }
        WriteFile(file, kCredentials);
        ASSERT_EQ(0, ::chown(file.c_str(), row.owner, row.group)) << row.name;
        ASSERT_EQ(0, ::chmod(file.c_str(), row.mode)) << row.name;

        ProcessResult const result =
            RunProcess(kTool, {"server.ini", "-c", "dave", "secret1", "guest"}, dir.Path());
        ASSERT_EQ(0, result.exitCode) << row.name << ": " << result.out << result.err;
        EXPECT_EQ("", result.out) << row.name;

        struct stat after;
        ASSERT_EQ(0, ::stat(file.c_str(), &after)) << row.name;
        EXPECT_EQ(row.owner, after.st_uid) << row.name;
        EXPECT_EQ(row.group, after.st_gid) << row.name;
        EXPECT_EQ(row.mode, after.st_mode & 07777) << row.name;
        // The save happened: dave and the added role sections are in the file.
        std::string const expectedStart = kCredentials + "\r\n[OPERATOR]\r\n\r\n[GUEST]\r\ndave=";
        std::string const content = ReadFile(file);
        EXPECT_EQ(expectedStart, content.substr(0, expectedStart.size())) << row.name;
        EXPECT_EQ(expectedStart.size() + 32 + 2, content.size()) << row.name;
        if (row.linkTarget != nullptr) {
            char target[PATH_MAX];
            ssize_t const length = ::readlink(dir.File("users.ini").c_str(), target, sizeof target);
            ASSERT_GT(length, 0) << row.name << ": users.ini is no longer a symbolic link";
            EXPECT_EQ(linkTarget, std::string(target, static_cast<std::size_t>(length))) << row.name;
            EXPECT_EQ("users.ini", VyrTest::ListDirectory(dir.File("data"))) << row.name;
        }
        EXPECT_EQ("data server.ini users.ini", VyrTest::ListDirectory(dir.Path())) << row.name;
    }
}
