// Saves under faults made by the operating system itself: a file-size limit,
// a directory where nothing may be created, an unprivileged user, a file
// mounted on its own, and links.

#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "VyrOpcUaAuth/platform/OSFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <ostream>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Vyr::OSFile;
using Vyr::Ini::IniManager;
using VyrTest::BecomeNobody;
using VyrTest::ChildOutcome;
using VyrTest::ListDirectory;
using VyrTest::ReadFile;
using VyrTest::RunInChild;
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

// A content that takes a while to save: `lines` key lines of a thousand
// bytes each, as SaveLines writes them.
std::string LinesContent(int lines)
{
    std::string const line(1000, 'x');
    std::string content;
    for (int i = 0; i < lines; ++i)
        content += line + "=" + std::to_string(i) + "\r\n";
    return content;
}

// Saves LinesContent(lines) to `path` through a writer; once the writer is
// open, a byte goes to `started` when that is a descriptor. False when the
// save fails.
bool SaveLines(std::string const& path, int lines, int started = -1)
{
    std::string const line(1000, 'x');
    bool ok = false;
    Vyr::Ini::IniWriter writer(path, ok);
    if (started >= 0 && ::write(started, "s", 1) != 1)
        return false;
    for (int i = 0; ok && i < lines; ++i)
        writer.WriteKey(line, std::to_string(i));
    return ok && writer.Close();
}

enum class Obstacle { None, ImmutableDirectory, BindMount };

struct SaveCase
{
    char const* name;
    bool asNobody;        // the save runs as uid and gid 65534
    mode_t directoryMode; // of the root-owned directory holding the file
    mode_t fileMode;
    bool fileOwnedByNobody; // otherwise root's
    Obstacle obstacle;
    std::size_t valueSize; // the new value's length; the old file has 18 bytes
    rlim_t sizeLimit;      // 0: none
    bool saved;            // what Save returns
    bool inPlace;          // the saved file keeps its inode
    std::string err;       // standard error of the save, '@' for the path
};

SaveCase const kSaveCases[] = {
    {"Atomic", false, 0755, 0644, false, Obstacle::None, 40, 0, true, false, ""},
    {"AtomicShorter", false, 0755, 0644, false, Obstacle::None, 0, 0, true, false, ""},
    {"AtomicSizeLimit", false, 0755, 0644, false, Obstacle::None, 100, 60, false, false, kTooLarge},
    // Fails while writing, before the close.
    {"AtomicSizeLimitLargeContent", false, 0755, 0644, false, Obstacle::None, 300000, 100000, false, false, kTooLarge},
    {"UnwritableDirectoryInPlace", true, 0755, 0644, true, Obstacle::None, 100, 0, true, true, kInPlaceWarning},
    {"UnwritableDirectoryInPlaceShorter", true, 0755, 0644, true, Obstacle::None, 0, 0, true, true, kInPlaceWarning},
    {"UnwritableDirectoryInPlaceSizeLimit", true, 0755, 0644, true, Obstacle::None, 100, 60, false, false, kTooLarge},
    {"UnwritableDirectoryReadOnlyFile", true, 0755, 0444, true, Obstacle::None, 10, 0, false, false, kNotWritable},
    {"WritableDirectoryFileOfAnotherUser", true, 0777, 0644, false, Obstacle::None, 10, 0, false, false, kNotWritable},
    {"ImmutableDirectoryInPlace", false, 0755, 0644, false, Obstacle::ImmutableDirectory, 100, 0, true, true,
     kInPlaceWarning},
    {"BindMountedFileInPlace", false, 0755, 0644, false, Obstacle::BindMount, 100, 0, true, true, kInPlaceWarning},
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

// A program that has not ignored SIGXFSZ (a server using the library) and
// runs under a file-size limit: a save larger than the limit fails as it
// fails where the signal is ignored, and the program goes on; whether the
// content is written, or copied from another file by the kernel.
TEST(SaveSizeLimitTest, FailsTheSaveWhereTheSignalWouldEndTheProgram)
{
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    std::string const source = dir.File("source.ini");
    WriteFile(source, std::string(300000, 's'));
    for (bool const copied : {false, true}) {
        WriteFile(path, kOld);
        ChildOutcome const outcome = RunInChild([&] {
            struct rlimit const limit = {100000, 100000};
            if (std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return kSkipped;
            bool ok = false;
            Vyr::Ini::IniWriter writer(path, ok);
            if (!ok)
                return 3;
            writer.WriteSection("A");
            if (copied) {
                OSFile reader(source.c_str());
                if (!reader.Open(Vyr::OSFileRead, Vyr::OSFileOpenExisting))
                    return 4;
                writer.CopyLines(reader, 0, 300000);
            } else {
                writer.WriteKey("k", std::string(300000, 'n'));
            }
            return writer.Close() ? 0 : 1;
        });
        if (outcome.status == kSkipped)
            GTEST_SKIP() << "the child could not set the limit";
        EXPECT_EQ(1, outcome.status) << "copied " << copied << ": " << outcome.err;
        EXPECT_EQ(Replace(kTooLarge, '@', path), outcome.err) << "copied " << copied;
        EXPECT_EQ(kOld, ReadFile(path)) << "copied " << copied;
        EXPECT_EQ("doc.ini source.ini", ListDirectory(dir.Path())) << "copied " << copied;
    }
}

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

// The only name a save ever creates beside the file, the short temporary
// one, fits NAME_MAX whatever the file's name: a file named with 250 bytes is
// still replaced atomically, with an unnamed replacement and with a named one.
TEST(SaveNamesTest, LongNameIsReplacedAtomically)
{
    for (bool const unnamed : {true, false}) {
        TempDir dir;
        std::string const name(250, 'n');
        std::string const path = dir.File(name);
        WriteFile(path, kOld);
        ino_t const inode = StatOf(path).st_ino;
        OSFile::AllowUnnamedReplacements(unnamed);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, LoadChangeSave(path, "new")) << unnamed;
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << unnamed;
        OSFile::AllowUnnamedReplacements(true);
        EXPECT_NE(inode, StatOf(path).st_ino) << unnamed << ": rewritten in place";
        EXPECT_EQ("[A]\r\nk=new\r\n", ReadFile(path)) << unnamed;
        EXPECT_EQ(name, ListDirectory(dir.Path())) << unnamed;
    }
}

// Anyone who may write the directory may put a file of their own at the
// temporary name of a save while the content is written (a named
// replacement, on a file system without unnamed files). The save must not
// rename that file into place: it fails, and the file stays as it was.
TEST(SaveNamesTest, FileAtTheTemporaryNameIsNotPublished)
{
    constexpr int kLines = 16000; // 16 MB: a long while between the name and the rename
    bool swapped = false;
    for (int attempt = 0; attempt < 5 && !swapped; ++attempt) {
        TempDir dir;
        std::string const path = dir.File("doc.ini");
        WriteFile(path, kOld);
        WriteFile(dir.File("bait"), "[BAIT]\r\n");
        // Renames the bait over the first temporary name that appears.
        pid_t const other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                DIR* const directory = ::opendir(dir.Path().c_str());
                if (directory == nullptr)
                    ::_exit(3);
                std::string found;
                while (dirent const* entry = ::readdir(directory)) {
                    if (std::string(entry->d_name).rfind(".doc.ini.", 0) == 0)
                        found = entry->d_name;
                }
                ::closedir(directory);
                if (!found.empty())
                    ::_exit(::rename(dir.File("bait").c_str(), dir.File(found).c_str()) == 0 ? 0 : 2);
            }
            ::_exit(3);
        }
        OSFile::AllowUnnamedReplacements(false);
        testing::internal::CaptureStderr();
        bool const closed = SaveLines(path, kLines);
        std::string const diagnostics = testing::internal::GetCapturedStderr();
        OSFile::AllowUnnamedReplacements(true);
        int status = 0;
        ASSERT_EQ(other, ::waitpid(other, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        swapped = WEXITSTATUS(status) == 0;
        if (!swapped)
            continue; // the save was done before the other process looked
        EXPECT_FALSE(closed);
        EXPECT_EQ("Cannot write file '" + path + "': it was replaced by another file while in use.\n", diagnostics);
        EXPECT_EQ(kOld, ReadFile(path));
    }
    if (!swapped)
        GTEST_SKIP() << "the other process never found the temporary name in time";
}

// A process ended by SIGINT, SIGTERM or SIGHUP at a random moment of a save
// (from the open to a little after the close): it ends by that very signal,
// and the directory holds the file alone, with the old or the new content.
// The named replacement (file systems without unnamed files) is removed by
// the signal; the unnamed one has no name to leave.
TEST(SaveSignalTest, InterruptedSavesLeaveNothingBehind)
{
    constexpr int kLines = 3000;
    std::string const newContent = LinesContent(kLines);
    auto save = [](std::string const& path, int started) { return SaveLines(path, kLines, started); };
    std::mt19937 random(std::random_device{}());
    int kills = 0;
    for (bool const unnamed : {true, false}) {
        OSFile::AllowUnnamedReplacements(unnamed);
        TempDir timing;
        auto const before = std::chrono::steady_clock::now();
        ASSERT_TRUE(save(timing.File("doc.ini"), -1));
        auto const duration = std::chrono::steady_clock::now() - before;
        OSFile::AllowUnnamedReplacements(true);
        for (int const signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            for (int round = 0; round < 8; ++round) {
                TempDir dir;
                std::string const path = dir.File("doc.ini");
                WriteFile(path, kOld);
                int started[2];
                ASSERT_EQ(0, ::pipe(started));
                pid_t const child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::close(started[0]);
                    OSFile::AllowUnnamedReplacements(unnamed);
                    bool const saved = save(path, started[1]);
                    ::pause();
                    ::_exit(saved ? 0 : 1);
                }
                ::close(started[1]);
                char byte = 0;
                ASSERT_EQ(1, ::read(started[0], &byte, 1));
                ::close(started[0]);
                std::this_thread::sleep_for(duration * std::uniform_real_distribution<double>(0, 1.2)(random));
                ASSERT_EQ(0, ::kill(child, signalNumber));
                int status = 0;
                ASSERT_EQ(child, ::waitpid(child, &status, 0));
                ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process did not end by the signal";
                EXPECT_EQ(signalNumber, WTERMSIG(status));
                EXPECT_EQ("doc.ini", ListDirectory(dir.Path())) << "unnamed " << unnamed << ", signal " << signalNumber;
                std::string const now = ReadFile(path);
                EXPECT_TRUE(now == kOld || now == newContent) << now.size() << " bytes";
                ++kills;
            }
        }
    }
    RecordProperty("kills", kills);
}

// A file with a second link is rewritten in place, which no rename makes
// whole: SIGINT, SIGTERM or SIGHUP sent while its bytes are being written
// (the file has begun to grow) ends the process only once the rewrite is
// done, so both names hold the new content.
TEST(SaveSignalTest, InterruptedRewriteInPlaceEndsWhole)
{
    constexpr int kLines = 16000; // 16 MB: many milliseconds of writing
    std::string const newContent = LinesContent(kLines);
    for (int const signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        std::string const path = dir.File("doc.ini");
        WriteFile(path, kOld);
        ASSERT_EQ(0, ::link(path.c_str(), dir.File("other.ini").c_str()));
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool const saved = SaveLines(path, kLines);
            ::pause();
            ::_exit(saved ? 0 : 1);
        }
        // The rewrite writes from the first byte on: the file grows.
        struct stat status = {};
        int waited = 0;
        pid_t ended = 0;
        do {
            ASSERT_EQ(0, ::stat(path.c_str(), &status));
            ended = ::waitpid(child, &waited, WNOHANG);
        } while (ended == 0 && status.st_size == static_cast<off_t>(kOld.size()));
        ASSERT_EQ(0, ended) << "the saving process ended before its rewrite: status " << waited;
        ASSERT_EQ(0, ::kill(child, signalNumber));
        ASSERT_EQ(child, ::waitpid(child, &waited, 0));
        ASSERT_TRUE(WIFSIGNALED(waited)) << "the saving process did not end by the signal";
        EXPECT_EQ(signalNumber, WTERMSIG(waited));
        std::string const now = ReadFile(path);
        EXPECT_TRUE(now == newContent) << "signal " << signalNumber << ": " << now.size() << " bytes of "
                                       << newContent.size();
        EXPECT_TRUE(now == ReadFile(dir.File("other.ini"))) << "signal " << signalNumber;
    }
}

std::atomic<int> hangups{0};

void CountHangup(int)
{
    hangups.fetch_add(1);
}

// A program that handles SIGINT, SIGTERM or SIGHUP itself goes on after the
// signal: a save under way (here with a named replacement) keeps its
// temporary name and ends saved, and the program's handler runs, with its
// SA_RESTART, and stays in place after the save.
TEST(SaveSignalTest, ProgramThatHandlesTheSignalKeepsItsSave)
{
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, kOld);
    ChildOutcome const outcome = RunInChild([&] {
        struct sigaction action = {};
        action.sa_handler = CountHangup;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGHUP, &action, nullptr) != 0)
            return 3;
        OSFile::AllowUnnamedReplacements(false);
        bool ok = false;
        Vyr::Ini::IniWriter writer(path, ok);
        writer.WriteSection("A");
        writer.WriteKey("k", "new-value");
        if (!ok || ::raise(SIGHUP) != 0)
            return 4;
        if (!writer.Close())
            return 1;
        struct sigaction after = {};
        if (::sigaction(SIGHUP, nullptr, &after) != 0 || after.sa_handler != CountHangup ||
            (after.sa_flags & SA_RESTART) == 0)
            return 5;
        return hangups.load() == 1 ? 0 : 6;
    });
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ("[A]\r\nk=new-value\r\n", ReadFile(path));
    EXPECT_EQ("doc.ini", ListDirectory(dir.Path()));
}

// Where the handlers of a program that saves have run: on the program's
// thread, or on some other thread of execution.
std::atomic<pid_t> programThread{0};
std::atomic<int> runsOnProgramThread{0};
std::atomic<int> runsElsewhere{0};
std::atomic<pid_t> elsewhere{0};

void RecordWhereHandlerRuns(int)
{
    int const savedErrno = errno;
    pid_t const thread = static_cast<pid_t>(::syscall(SYS_gettid));
    if (thread == programThread.load()) {
        runsOnProgramThread.fetch_add(1);
    } else {
        elsewhere.store(thread);
        runsElsewhere.fetch_add(1);
    }
    errno = savedErrno;
}

// A program that saves has handlers of its own for signals other than SIGINT,
// SIGTERM and SIGHUP. The save's child runs on the program's memory, so none
// of them may ever run in it: with those signals sent to the whole process
// group (the program and the save's child) without a pause during 100 saves
// with an unnamed replacement and 100 with a named one, every handler runs on
// the program's own thread.
TEST(SaveSignalTest, ProgramHandlersNeverRunInTheSavesChild)
{
    constexpr int kSaves = 100;
    static int const kProgramSignals[] = {SIGUSR1, SIGWINCH, SIGCHLD};
    for (bool const unnamed : {true, false}) {
        TempDir dir;
        std::string const path = dir.File("doc.ini");
        WriteFile(path, kOld);
        ChildOutcome const outcome = RunInChild([&] {
            // A process group of its own: the signals reach this program and
            // the children of its saves, nothing else.
            if (::setpgid(0, 0) != 0) {
                std::perror("setpgid");
                return 3;
            }
            OSFile::AllowUnnamedReplacements(unnamed);
            programThread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
            struct sigaction action = {};
            action.sa_handler = RecordWhereHandlerRuns;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            for (int const signalNumber : kProgramSignals)
                ::sigaction(signalNumber, &action, nullptr);

            // The sender starts with every signal blocked, so that the
            // handlers run on this thread only.
            sigset_t every;
            sigset_t before;
            sigfillset(&every);
            ::pthread_sigmask(SIG_BLOCK, &every, &before);
            std::atomic<bool> stop{false};
            std::thread sender([&stop] {
                for (unsigned i = 0; !stop.load(); ++i)
                    ::kill(0, kProgramSignals[i % 3]);
            });
            ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
            while (runsOnProgramThread.load() == 0)
                std::this_thread::yield();

            bool ok = false;
            IniManager manager(path, ok, false);
            for (int i = 0; ok && i < kSaves; ++i) {
                manager.SetValue("A", "k", std::to_string(i), true);
                ok = manager.Save();
            }
            stop.store(true);
            sender.join();
            if (!ok)
                return 1;
            if (runsElsewhere.load() > 0) {
                std::fprintf(stderr, "%d of %d handler runs were on thread %d, not on the program's %d\n",
                             runsElsewhere.load(), runsElsewhere.load() + runsOnProgramThread.load(),
                             static_cast<int>(elsewhere.load()), static_cast<int>(programThread.load()));
                return 2;
            }
            return 0;
        });
        EXPECT_EQ(0, outcome.status) << "unnamed " << unnamed << ": " << outcome.err;
        EXPECT_EQ("", outcome.err) << "unnamed " << unnamed;
        EXPECT_EQ("[A]\r\nk=" + std::to_string(kSaves - 1) + "\r\n", ReadFile(path)) << "unnamed " << unnamed;
        EXPECT_EQ("doc.ini", ListDirectory(dir.Path())) << "unnamed " << unnamed;
    }
}

} // namespace
