// Saves under faults made by the operating system itself: a file-size limit,
// a directory where nothing may be created, an unprivileged user, a file
// mounted on its own, and links.

#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/ini/IniWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <grp.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Vyr::Ini::IniManager;
using VyrTest::BecomeNobody;
using VyrTest::ChildOutcome;
using VyrTest::ListDirectory;
using VyrTest::RunInChild;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

constexpr uid_t kNobody = 65534;
constexpr int kSkipped = 77; // exit status of a child that could not set up

// In a child: a file-size limit, with writes beyond it failing with EFBIG
// instead of ending the process.
bool LimitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit const limit = {bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// In a child: loads the file, gives the key k of section A `value`, saves.
// Exit status 0: saved, 1: the save failed, 2: the load failed.
int LoadChangeSave(std::string const& path, std::string const& value)
{
    bool ok = false;
    IniManager manager(path, ok, false);
    if (!ok)
        return 2;
    manager.SetValue("A", "k", value, true);
    return manager.Save() ? 0 : 1;
}

struct stat StatOf(std::string const& path)
{
    struct stat st = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st;
}

std::string Replace(std::string text, char placeholder, std::string const& by)
{
    std::size_t const at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, 1, by);
    return text;
}

std::string const kOld = "[A]\r\nk=old-value\r\n";
std::string const kInPlaceWarning = "Warning: '@' could not be replaced atomically; it was rewritten in place.\n";
std::string const kTooLarge = "Cannot write file '@': File too large.\n";
std::string const kNotWritable = "Cannot write file '@': Permission denied.\n";

enum class Obstacle { None, ImmutableDirectory, BindMount };

struct SaveCase
{
    char const* name;
    bool asNobody;          // the save runs as uid and gid 65534
    mode_t directoryMode;   // of the root-owned directory holding the file
    mode_t fileMode;
    bool fileOwnedByNobody; // otherwise root's
    Obstacle obstacle;
    std::size_t valueSize;  // the new value's length; the old file has 18 bytes
    rlim_t sizeLimit;       // 0: none
    bool saved;             // what Save returns
    bool inPlace;           // the saved file keeps its inode
    std::string err;        // standard error of the save, '@' for the path
};

SaveCase const kSaveCases[] = {
    {"Atomic", false, 0755, 0644, false, Obstacle::None, 40, 0, true, false, ""},
    {"AtomicShorter", false, 0755, 0644, false, Obstacle::None, 0, 0, true, false, ""},
    {"AtomicSizeLimit", false, 0755, 0644, false, Obstacle::None, 100, 60, false, false, kTooLarge},
    // Fails while writing, before the close.
    {"AtomicSizeLimitLargeContent", false, 0755, 0644, false, Obstacle::None, 300000, 100000, false, false,
     kTooLarge},
    {"UnwritableDirectoryInPlace", true, 0755, 0644, true, Obstacle::None, 100, 0, true, true, kInPlaceWarning},
    {"UnwritableDirectoryInPlaceShorter", true, 0755, 0644, true, Obstacle::None, 0, 0, true, true,
     kInPlaceWarning},
    {"UnwritableDirectoryInPlaceSizeLimit", true, 0755, 0644, true, Obstacle::None, 100, 60, false, false,
     kTooLarge},
    {"UnwritableDirectoryReadOnlyFile", true, 0755, 0444, true, Obstacle::None, 10, 0, false, false,
     kNotWritable},
    {"WritableDirectoryFileOfAnotherUser", true, 0777, 0644, false, Obstacle::None, 10, 0, false, false,
     kNotWritable},
    {"ImmutableDirectoryInPlace", false, 0755, 0644, false, Obstacle::ImmutableDirectory, 100, 0, true, true,
     kInPlaceWarning},
    {"BindMountedFileInPlace", false, 0755, 0644, false, Obstacle::BindMount, 100, 0, true, true,
     kInPlaceWarning},
};

void PrintTo(SaveCase const& row, std::ostream* out)
{
    *out << row.name;
}

class SaveFaultTest : public testing::TestWithParam<SaveCase>
{
};

TEST_P(SaveFaultTest, KeepsTheFileWholeOrSavesIt)
{
    SaveCase const& row = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set up owners, users, attributes and mounts";

    TempDir top;
    ASSERT_EQ(0, ::chmod(top.Path().c_str(), 0755)); // let uid 65534 through
    std::string const dir = top.File("d");
    std::string const path = dir + "/doc.ini";
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
    WriteFile(path, kOld);
    ASSERT_EQ(0, ::chmod(path.c_str(), row.fileMode));
    if (row.fileOwnedByNobody) {
        ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody));
    }
    ASSERT_EQ(0, ::chmod(dir.c_str(), row.directoryMode));

    bool mounted = false;
    if (row.obstacle == Obstacle::ImmutableDirectory) {
        std::string const command = "chattr +i '" + dir + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "this file system does not support immutable directories";
    } else if (row.obstacle == Obstacle::BindMount) {
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "a file cannot be bind-mounted here";
        mounted = true;
    }
    struct stat const before = StatOf(path);

    std::string const value(row.valueSize, 'n');
    ChildOutcome const outcome = RunInChild([&] {
        if (row.asNobody && (!BecomeNobody() || ::access(path.c_str(), R_OK) != 0))
            return kSkipped;
        if (row.sizeLimit != 0 && !LimitFileSize(row.sizeLimit))
            return kSkipped;
        return LoadChangeSave(path, value);
    });

    std::string const content = ReadFile(path);
    struct stat const after = StatOf(path);
    std::string const listing = ListDirectory(dir);
    if (mounted) {
        EXPECT_EQ(0, ::umount2(path.c_str(), MNT_DETACH));
    }
    if (row.obstacle == Obstacle::ImmutableDirectory) {
        std::string const command = "chattr -i '" + dir + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }
    if (outcome.status == kSkipped)
        GTEST_SKIP() << "the child could not take uid 65534, reach the file or set the limit";

    EXPECT_EQ(row.saved ? 0 : 1, outcome.status);
    EXPECT_EQ(Replace(row.err, '@', path), outcome.err);
    EXPECT_EQ(row.saved ? "[A]\r\nk=" + value + "\r\n" : kOld, content);
    EXPECT_EQ("doc.ini", listing) << "no temporary file is left";
    EXPECT_EQ(row.inPlace || !row.saved, before.st_ino == after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    EXPECT_EQ(1u, after.st_nlink);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFaultTest, testing::ValuesIn(kSaveCases),
                         [](testing::TestParamInfo<SaveCase> const& param) { return std::string(param.param.name); });

// An atomic save gives the new file the old one's permission bits, owner and
// group.
TEST(SaveAttributesTest, PermissionsOwnerAndGroupSurvive)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other owners";
    struct
    {
        char const* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
    } const cases[] = {
        {"0600 root", 0600, 0, 0},
        {"0640 root", 0640, 0, 0},
        {"0640 of 65534:65534", 0640, kNobody, kNobody},
        {"0604 of root:65534", 0604, 0, kNobody},
        {"0400, written by root", 0400, 0, 0},
        {"0664 of 65534:root", 0664, kNobody, 0},
    };
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("doc.ini");
        WriteFile(path, kOld);
        ASSERT_EQ(0, ::chown(path.c_str(), row.owner, row.group)) << row.name;
        ASSERT_EQ(0, ::chmod(path.c_str(), row.mode)) << row.name;
        ino_t const inode = StatOf(path).st_ino;

        EXPECT_EQ(0, LoadChangeSave(path, "new")) << row.name;

        struct stat const after = StatOf(path);
        EXPECT_NE(inode, after.st_ino) << row.name << ": replaced, not rewritten";
        EXPECT_EQ(row.mode, after.st_mode & 07777) << row.name;
        EXPECT_EQ(row.owner, after.st_uid) << row.name;
        EXPECT_EQ(row.group, after.st_gid) << row.name;
        EXPECT_EQ("[A]\r\nk=new\r\n", ReadFile(path)) << row.name;
        EXPECT_EQ("doc.ini", ListDirectory(dir.Path())) << row.name;
        ::unlink(path.c_str());
    }
}

TEST(SaveLinksTest, SymbolicLinkStaysALink)
{
    TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.File("real").c_str(), 0755));
    WriteFile(dir.File("real/target.ini"), kOld);
    ASSERT_EQ(0, ::chmod(dir.File("real/target.ini").c_str(), 0640));
    ASSERT_EQ(0, ::symlink("real/target.ini", dir.File("doc.ini").c_str()));

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, LoadChangeSave(dir.File("doc.ini"), "new"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    struct stat link = {};
    ASSERT_EQ(0, ::lstat(dir.File("doc.ini").c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    char text[64] = {};
    EXPECT_EQ(15, ::readlink(dir.File("doc.ini").c_str(), text, sizeof text - 1));
    EXPECT_STREQ("real/target.ini", text);
    EXPECT_EQ("[A]\r\nk=new\r\n", ReadFile(dir.File("real/target.ini")));
    EXPECT_EQ(0640u, StatOf(dir.File("real/target.ini")).st_mode & 07777);
    EXPECT_EQ("doc.ini real", ListDirectory(dir.Path()));
    EXPECT_EQ("target.ini", ListDirectory(dir.File("real")));
}

TEST(SaveLinksTest, LinkToAFileNotYetThereStaysALink)
{
    // A chain of two links, the last one pointing where no file is yet: the
    // file is created there and both links stay.
    TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.File("real").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("new.ini", dir.File("real/step.ini").c_str()));
    ASSERT_EQ(0, ::symlink("real/step.ini", dir.File("doc.ini").c_str()));

    bool ok = false;
    Vyr::Ini::IniWriter writer(dir.File("doc.ini"), ok);
    ASSERT_TRUE(ok);
    writer.WriteSection("A");
    EXPECT_TRUE(writer.Close());

    struct stat link = {};
    ASSERT_EQ(0, ::lstat(dir.File("doc.ini").c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(0, ::lstat(dir.File("real/step.ini").c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ("[A]\r\n", ReadFile(dir.File("real/new.ini")));
    EXPECT_EQ("new.ini step.ini", ListDirectory(dir.File("real")));
}

TEST(SaveLinksTest, HardLinkedFileIsRewrittenInPlace)
{
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, kOld);
    ASSERT_EQ(0, ::link(path.c_str(), dir.File("other.ini").c_str()));
    ino_t const inode = StatOf(path).st_ino;

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, LoadChangeSave(path, "new"));
    EXPECT_EQ(Replace(kInPlaceWarning, '@', path), testing::internal::GetCapturedStderr());

    EXPECT_EQ("[A]\r\nk=new\r\n", ReadFile(dir.File("other.ini")));
    EXPECT_EQ(inode, StatOf(path).st_ino);
    EXPECT_EQ(2u, StatOf(path).st_nlink);
    EXPECT_EQ("doc.ini other.ini", ListDirectory(dir.Path()));
}

} // namespace
