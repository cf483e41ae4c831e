#include "VyrOpcUaAuth/ini/IniWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Vyr::OSFile;
using Vyr::Ini::IniWriter;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// Text of `length` bytes that shows where every byte went: "0123456789012...".
std::string Digits(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('0' + i % 10);
    return text;
}

TEST(IniWriterTest, BytesOfEveryLineKind)
{
    struct
    {
        char const* name;
        std::function<void(IniWriter&)> write;
        std::string expected;
    } const cases[] = {
        {"section", [](IniWriter& w) { w.WriteSection("ADMIN"); }, "[ADMIN]\r\n"},
        {"empty section name", [](IniWriter& w) { w.WriteSection(""); }, "[]\r\n"},
        {"key", [](IniWriter& w) { w.WriteKey("user", "secret"); }, "user=secret\r\n"},
        {"key with empty value", [](IniWriter& w) { w.WriteKey("user", ""); }, "user=\r\n"},
        {"empty key and value", [](IniWriter& w) { w.WriteKey("", ""); }, "=\r\n"},
        {"comment", [](IniWriter& w) { w.WriteComment(" note"); }, "; note\r\n"},
        {"blank line", [](IniWriter& w) { w.WriteBlankLine(); }, "\r\n"},
        {"plain line", [](IniWriter& w) { w.WriteLine("a b"); }, "a b\r\n"},
        {"empty plain line", [](IniWriter& w) { w.WriteLine(""); }, "\r\n"},
        // Nothing is quoted, escaped, trimmed or checked.
        {"verbatim bytes", [](IniWriter& w) { w.WriteKey(" k=x ", " v;\xE9 "); }, " k=x = v;\xE9 \r\n"},
        {"line end inside a value", [](IniWriter& w) { w.WriteKey("k", "a\nb"); }, "k=a\nb\r\n"},
        {"NUL inside a value", [](IniWriter& w) { w.WriteKey("k", std::string("a\0b", 3)); },
         std::string("k=a\0b\r\n", 7)},
        // Lines longer than one 200-byte piece arrive whole and in order.
        {"198 bytes, one piece", [](IniWriter& w) { w.WriteLine(Digits(198)); }, Digits(198) + "\r\n"},
        {"199 bytes, two pieces", [](IniWriter& w) { w.WriteLine(Digits(199)); }, Digits(199) + "\r\n"},
        {"448 bytes, three pieces", [](IniWriter& w) { w.WriteLine(Digits(448)); }, Digits(448) + "\r\n"},
        {"long key and value", [](IniWriter& w) { w.WriteKey(Digits(150), Digits(300)); },
         Digits(150) + "=" + Digits(300) + "\r\n"},
        {"sequence",
         [](IniWriter& w) {
             w.WriteComment("c");
             w.WriteSection("A");
             w.WriteKey("k", "v");
             w.WriteBlankLine();
             w.WriteSection("B");
         },
         ";c\r\n[A]\r\nk=v\r\n\r\n[B]\r\n"},
        {"nothing", [](IniWriter&) {}, ""},
    };
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("out.ini");
        WriteFile(path, "old content that must disappear\r\n");
        bool ok = false;
        IniWriter writer(path, ok);
        ASSERT_TRUE(ok) << row.name;
        row.write(writer);
        EXPECT_TRUE(writer.Close()) << row.name;
        EXPECT_EQ(row.expected, ReadFile(path)) << row.name;
    }
}

// Construct, write, then Close() or just destroy: the lines take the file's
// place when nothing failed, and never after a failed write or while an
// exception passes. A file that cannot be created fails the open, and the
// open creates nothing.
TEST(IniWriterTest, ConstructWriteDestroy)
{
    enum class End { Close, Destroy, Throw };
    struct Row
    {
        char const* name;
        char const* file;       // relative to the directory; "missing/x.ini" lies in no directory
        bool exists;            // the file holds "[OLD]" first
        std::size_t valueBytes; // the one key line's value
        rlim_t sizeLimit;       // a file-size limit for the writer, 0 for none
        End end;
        bool opens;
        std::string expected;    // the file's content afterwards; "" when there is no file
        std::string diagnostics; // '@' stands for the path
        std::string listing;     // the directory afterwards
    };
    std::string const old = "[OLD]\r\n";
    std::string const small = "[NEW]\r\nk=" + Digits(10) + "\r\n";
    Row const rows[] = {
        {"close", "out.ini", true, 10, 0, End::Close, true, small, "", "out.ini"},
        {"destroy without close", "out.ini", true, 10, 0, End::Destroy, true, small, "", "out.ini"},
        {"destroy, new file", "out.ini", false, 10, 0, End::Destroy, true, small, "", "out.ini"},
        {"exception passes", "out.ini", true, 10, 0, End::Throw, true, old, "", "out.ini"},
        {"exception passes, new file", "out.ini", false, 10, 0, End::Throw, true, "", "", ""},
        // The limit stops the content while it is written, before the end.
        {"failed write, destroy", "out.ini", true, 200000, 100000, End::Destroy, true, old,
         "Cannot write file '@': File too large.\n", "out.ini"},
        {"failed write, close", "out.ini", true, 200000, 100000, End::Close, true, old,
         "Cannot write file '@': File too large.\n", "out.ini"},
        {"missing directory", "missing/x.ini", false, 10, 0, End::Destroy, false, "",
         "Missing configuration file '@'.\n", ""},
        {"directory", "sub", false, 10, 0, End::Destroy, false, "",
         "Cannot write file '@': it is a directory, not a regular file.\n", "sub"},
    };
    for (Row const& row : rows) {
        TempDir dir;
        std::string const path = dir.File(row.file);
        if (row.exists)
            WriteFile(path, old);
        if (std::string(row.file) == "sub") {
            ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
        }
        VyrTest::ChildOutcome const outcome = VyrTest::RunInChild([&] {
            if (row.sizeLimit != 0) {
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit const limit = {row.sizeLimit, row.sizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return 3;
            }
            bool ok = false;
            try {
                IniWriter writer(path, ok);
                if (ok) {
                    writer.WriteSection("NEW");
                    writer.WriteKey("k", Digits(row.valueBytes));
                    if (row.end == End::Close)
                        writer.Close();
                    if (row.end == End::Throw)
                        throw std::runtime_error("stop");
                }
            } catch (std::runtime_error const&) {
            }
            return ok ? 0 : 1;
        });
        EXPECT_EQ(outcome.status, row.opens ? 0 : 1) << row.name;
        std::string diagnostics = row.diagnostics;
        if (std::size_t const at = diagnostics.find('@'); at != std::string::npos)
            diagnostics.replace(at, 1, path);
        EXPECT_EQ(outcome.err, diagnostics) << row.name;
        struct stat status;
        if (row.expected.empty()) {
            EXPECT_TRUE(::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                << row.name << ": a file was created";
        } else {
            EXPECT_EQ(ReadFile(path), row.expected) << row.name;
        }
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), row.listing) << row.name;
    }
}

// Every entry under `root` but the temporary names beside the file `name`
// (".<name>.XXXXXX"), relative to `root` and sorted: a directory ends in "/",
// a symbolic link shows "->" and its text. `temporaries` receives how many
// temporary names were left out.
std::vector<std::string> Tree(std::string const& root, std::string const& name, int& temporaries)
{
    namespace fs = std::filesystem;
    std::vector<std::string> entries;
    temporaries = 0;
    for (fs::directory_entry const& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().rfind("." + name + ".", 0) == 0) {
            ++temporaries;
            continue;
        }
        std::string text = entry.path().lexically_relative(root).string();
        if (entry.is_symlink())
            text += "->" + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            text += "/";
        entries.push_back(text);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The symbolic links and directories of a case, made under `root`; "@" at the
// start of a link's text stands for `root`.
struct LinkScene
{
    std::vector<char const*> directories;
    std::vector<std::pair<char const*, char const*>> links; // name, text
    char const* path;                                       // the writer's, through the links
    char const* created;                                    // where the links lead

    void Make(std::string const& root) const
    {
        for (char const* directory : directories)
            ASSERT_EQ(0, ::mkdir((root + "/" + directory).c_str(), 0755)) << directory;
        for (auto const& [name, text] : links) {
            std::string target = text;
            if (target[0] == '@')
                target.replace(0, 1, root);
            ASSERT_EQ(0, ::symlink(target.c_str(), (root + "/" + name).c_str())) << name;
        }
    }
};

// A writer opened on a symbolic link that leads where no file is yet creates
// nothing: the link leads nowhere and nothing new stands anywhere (an unnamed
// replacement has no name; a named one has only its temporary name) until
// Close() creates the file where the links lead, in the directory found at
// the open, and leaves every link as it was.
TEST(IniWriterTest, LinkThatLeadsNowhereGetsItsFileOnlyAtClose)
{
    struct Row
    {
        char const* name;
        LinkScene scene;
        std::function<void(std::string const& root)> afterOpen; // before the writes; may be empty
        char const* holder;                                     // where the content is afterwards, relative to the root
    };
    auto const moveDirectory = [](std::string const& root) {
        ASSERT_EQ(0, ::rename((root + "/real").c_str(), (root + "/moved").c_str()));
        ASSERT_EQ(0, ::mkdir((root + "/real").c_str(), 0755));
    };
    Row const rows[] = {
        {"same directory", {{}, {{"doc.ini", "new.ini"}}, "doc.ini", "new.ini"}, {}, "new.ini"},
        {"another directory", {{"real"}, {{"doc.ini", "real/new.ini"}}, "doc.ini", "real/new.ini"}, {}, "real/new.ini"},
        {"two links",
         {{"real"}, {{"doc.ini", "real/step.ini"}, {"real/step.ini", "new.ini"}}, "doc.ini", "real/new.ini"},
         {},
         "real/new.ini"},
        {"up a directory",
         {{"sub", "real"}, {{"sub/doc.ini", "../real/new.ini"}}, "sub/doc.ini", "real/new.ini"},
         {},
         "real/new.ini"},
        {"absolute", {{"real"}, {{"doc.ini", "@/real/new.ini"}}, "doc.ini", "real/new.ini"}, {}, "real/new.ini"},
        // The directory found at the open keeps the content, whatever
        // stands at its path by the close.
        {"directory moved after the open",
         {{"real"}, {{"doc.ini", "real/new.ini"}}, "doc.ini", "real/new.ini"},
         moveDirectory,
         "moved/new.ini"},
    };
    struct UnnamedAgain
    {
        ~UnnamedAgain() { OSFile::AllowUnnamedReplacements(true); }
    } const unnamedAgain;
    for (bool const unnamed : {true, false}) {
        OSFile::AllowUnnamedReplacements(unnamed);
        for (Row const& row : rows) {
            std::string const label = std::string(row.name) + (unnamed ? ", unnamed" : ", named");
            TempDir dir;
            std::string const root = dir.Path();
            row.scene.Make(root);
            int temporaries = 0;
            std::vector<std::string> const before = Tree(root, "new.ini", temporaries);
            std::string const path = root + "/" + row.scene.path;

            bool ok = false;
            IniWriter writer(path, ok);
            ASSERT_TRUE(ok) << label;
            writer.WriteSection("NEW");
            EXPECT_EQ(before, Tree(root, "new.ini", temporaries)) << label << ": opening created something";
            EXPECT_EQ(unnamed ? 0 : 1, temporaries) << label;
            EXPECT_FALSE(VyrTest::Exists(root + "/" + row.scene.created)) << label;
            struct stat status;
            EXPECT_NE(0, ::stat(path.c_str(), &status)) << label << ": the link leads to a file already";

            if (row.afterOpen)
                row.afterOpen(root);
            std::vector<std::string> const beforeClose = Tree(root, "new.ini", temporaries);
            writer.WriteKey("k", "v");
            EXPECT_TRUE(writer.Close()) << label;

            std::vector<std::string> expected = beforeClose;
            expected.push_back(row.holder);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, Tree(root, "new.ini", temporaries)) << label;
            EXPECT_EQ(0, temporaries) << label;
            EXPECT_EQ("[NEW]\r\nk=v\r\n", ReadFile(root + "/" + row.holder)) << label;
            // The writer tells where the file now stands: the directory found
            // at the open and the name the links lead to.
            struct stat holder;
            struct stat directory;
            ASSERT_EQ(0, ::stat((root + "/" + row.holder).c_str(), &holder)) << label;
            ASSERT_EQ(0, ::fstatat(writer.Location().Directory(), writer.Location().Name().c_str(), &directory,
                                   AT_SYMLINK_NOFOLLOW))
                << label;
            EXPECT_EQ(holder.st_ino, directory.st_ino) << label;
            EXPECT_EQ(holder.st_ino, writer.State().identity.inode) << label;
        }
    }
}

// A writer on a link that leads nowhere that is given up (an exception
// passes, a write fails) leaves nothing behind, and one whose file appeared
// where the link leads meanwhile fails and leaves that file alone.
TEST(IniWriterTest, AbandonedWriterOnALinkThatLeadsNowhereLeavesNothing)
{
    enum class End { Throw, FailedWriteDestroy, FailedWriteClose, FileAppears };
    struct Row
    {
        char const* name;
        End end;
        std::string diagnostics; // '@' stands for the path
    };
    Row const rows[] = {
        {"exception passes", End::Throw, ""},
        {"failed write, destroy", End::FailedWriteDestroy, "Cannot write file '@': File too large.\n"},
        {"failed write, close", End::FailedWriteClose, "Cannot write file '@': File too large.\n"},
        {"file appears before the close", End::FileAppears,
         "Cannot write file '@': it was replaced by another file while in use.\n"},
    };
    LinkScene const scene = {{"real"}, {{"doc.ini", "real/new.ini"}}, "doc.ini", "real/new.ini"};
    std::string const other = "[OTHER]\r\n";
    for (bool const unnamed : {true, false}) {
        for (Row const& row : rows) {
            std::string const label = std::string(row.name) + (unnamed ? ", unnamed" : ", named");
            TempDir dir;
            std::string const root = dir.Path();
            scene.Make(root);
            int temporaries = 0;
            std::vector<std::string> const before = Tree(root, "new.ini", temporaries);
            std::string const path = root + "/" + scene.path;
            std::string const created = root + "/" + scene.created;

            VyrTest::ChildOutcome const outcome = VyrTest::RunInChild([&] {
                OSFile::AllowUnnamedReplacements(unnamed);
                if (row.end == End::FailedWriteDestroy || row.end == End::FailedWriteClose) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    struct rlimit const limit = {100000, 100000};
                    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                        return 3;
                }
                bool ok = false;
                bool closed = false;
                try {
                    IniWriter writer(path, ok);
                    if (!ok)
                        return 4;
                    writer.WriteSection("NEW");
                    if (row.end == End::Throw)
                        throw std::runtime_error("stop");
                    if (row.end == End::FileAppears)
                        WriteFile(created, other);
                    else
                        writer.WriteKey("k", Digits(200000));
                    if (row.end != End::FailedWriteDestroy)
                        closed = writer.Close();
                } catch (std::runtime_error const&) {
                }
                return closed ? 0 : 1;
            });
            EXPECT_EQ(1, outcome.status) << label;
            std::string diagnostics = row.diagnostics;
            if (std::size_t const at = diagnostics.find('@'); at != std::string::npos)
                diagnostics.replace(at, 1, path);
            EXPECT_EQ(diagnostics, outcome.err) << label;
            if (row.end == End::FileAppears) {
                EXPECT_EQ(other, ReadFile(created)) << label;
                std::vector<std::string> const expected = {"doc.ini->real/new.ini", "real/", "real/new.ini"};
                EXPECT_EQ(expected, Tree(root, "new.ini", temporaries)) << label;
            } else {
                EXPECT_EQ(before, Tree(root, "new.ini", temporaries)) << label;
            }
            EXPECT_EQ(0, temporaries) << label;
        }
    }
}

} // namespace

namespace {

// Lines copied from a file open for reading land between the lines written,
// where the writer replaces its file and where it rewrites it in place (a
// second link), for stretches short and long; a copy past the source's end
// fails the writer, which leaves its file as it was; and the reader tells
// whether its file changed since it was opened.
TEST(IniWriterTest, CopiesLinesFromAReader)
{
    TempDir dir;
    std::string const source = dir.File("source.ini");
    std::string const text = Digits(300000);
    WriteFile(source, text);
    struct Row
    {
        char const* name;
        std::uint64_t offset;
        std::size_t size;
        bool linked; // the written file has a second link
        bool ok;
    };
    Row const rows[] = {
        {"short stretch", 5, 20, false, true},
        {"long stretch", 7, 299000, false, true},
        {"whole file", 0, 300000, false, true},
        {"in place, long stretch", 3, 250000, true, true},
        {"past the end", 299990, 20, false, false},
        {"in place, past the end", 299990, 20, true, false},
    };
    for (Row const& row : rows) {
        std::string const path = dir.File("users.ini");
        std::filesystem::remove(dir.File("link.ini"));
        WriteFile(path, "old\r\n");
        if (row.linked) {
            ASSERT_EQ(::link(path.c_str(), dir.File("link.ini").c_str()), 0) << row.name;
        }
        OSFile reader(source.c_str());
        ASSERT_TRUE(reader.Open(Vyr::OSFileRead, Vyr::OSFileOpenExisting)) << row.name;
        char first[4];
        int count = 0;
        ASSERT_TRUE(reader.Read(first, sizeof first, &count)) << row.name;
        testing::internal::CaptureStderr();
        {
            bool ok = false;
            IniWriter writer(path, ok);
            ASSERT_TRUE(ok) << row.name;
            writer.WriteLines("before\r\n");
            writer.CopyLines(reader, row.offset, row.size);
            writer.WriteLines("after\r\n");
            EXPECT_EQ(writer.Close(), row.ok) << row.name;
        }
        std::string const errors = testing::internal::GetCapturedStderr();
        if (row.ok) {
            EXPECT_EQ(ReadFile(path), "before\r\n" + text.substr(row.offset, row.size) + "after\r\n") << row.name;
            // A rewrite in place says that it was not atomic.
            EXPECT_EQ(errors.empty(), !row.linked) << row.name << ": " << errors;
        } else {
            EXPECT_EQ(ReadFile(path), "old\r\n") << row.name;
            EXPECT_NE(errors.find("Cannot write file"), std::string::npos) << row.name << ": " << errors;
        }
        if (row.linked) {
            EXPECT_EQ(ReadFile(dir.File("link.ini")), ReadFile(path)) << row.name;
        }
        // The copies left the place of reading alone.
        char next[4];
        ASSERT_TRUE(reader.Read(next, sizeof next, &count)) << row.name;
        EXPECT_EQ(std::string(next, 4), text.substr(4, 4)) << row.name;
        EXPECT_TRUE(reader.Unchanged()) << row.name;
    }
    OSFile reader(source.c_str());
    ASSERT_TRUE(reader.Open(Vyr::OSFileRead, Vyr::OSFileOpenExisting));
    EXPECT_TRUE(reader.Unchanged());
    int const fd = ::open(source.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, 10), 1); // the same size, another content
    ::close(fd);
    EXPECT_FALSE(reader.Unchanged());
}

} // namespace
