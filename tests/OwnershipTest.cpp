// A save through the command line, run as root, on a credentials file that
// another account owns or reads: the new file keeps owner, group, permission
// bits, ACL and extended attributes, and a credentials path that is a
// symbolic link stays that link; a link that another account planted is not
// followed.

#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

        ProcessResult const result = RunProcess(kTool, {"server.ini", "-c", "dave", "secret1", "guest"}, dir.Path());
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

namespace {

// The ACL of a file of mode 0600 that also lets uid 65534 read it: the
// binary form of "user::rw-, user:65534:r--, group::---, mask::r--,
// other::---" as the kernel keeps it.
std::string ReaderAcl()
{
    struct Entry
    {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    Entry const entries[] = {
        {0x01, 6, 0xFFFFFFFF}, {0x02, 4, 65534}, {0x04, 0, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    std::uint32_t const version = 2;
    std::string acl(reinterpret_cast<char const*>(&version), sizeof version);
    acl.append(reinterpret_cast<char const*>(entries), sizeof entries);
    return acl;
}

std::string Attribute(std::string const& path, char const* name)
{
    char value[256];
    ssize_t const length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(length));
}

} // namespace

// The server's account reads the file through an ACL entry, and the file
// carries attributes of its own: every change keeps them all, on a new file.
TEST(OwnershipTest, EveryChangeKeepsAclAndExtendedAttributes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set a trusted attribute and to read as uid 65534";
    std::vector<std::vector<std::string>> const changes = {{"server.ini", "-c", "dave", "secret1", "guest"},
                                                           {"server.ini", "-p", "alice", "secret2"},
                                                           {"server.ini", "-a", "alice", "operator"},
                                                           {"server.ini", "-r", "alice", "alicia"},
                                                           {"server.ini", "-d", "alice"}};
    for (auto const& change : changes) {
        TempDir dir;
        ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
        WriteFile(dir.File("server.ini"), kConfig);
        std::string const file = dir.File("users.ini");
        WriteFile(file, kCredentials);
        ASSERT_EQ(0, ::chmod(file.c_str(), 0600));
        std::string const acl = ReaderAcl();
        if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "this file system keeps no ACLs";
        ASSERT_EQ(0, ::setxattr(file.c_str(), "user.origin", "admin", 5, 0));
        ASSERT_EQ(0, ::setxattr(file.c_str(), "trusted.note", "kept", 4, 0));
        struct stat before;
        ASSERT_EQ(0, ::stat(file.c_str(), &before));

        ProcessResult const result = RunProcess(kTool, change, dir.Path());
        ASSERT_EQ(0, result.exitCode) << change[1] << ": " << result.out << result.err;
        // No warning that the save was not atomic; a rename only reminds of the
        // renamed user's new password.
        std::string const reminder =
            change[1] == "-r" ? "User 'alicia' in 'users.ini' needs a new password (-p) before it can log in.\n" : "";
        EXPECT_EQ(reminder, result.err) << change[1] << ": the save was not atomic";

        struct stat after;
        ASSERT_EQ(0, ::stat(file.c_str(), &after));
        EXPECT_NE(before.st_ino, after.st_ino) << change[1];
        EXPECT_EQ(before.st_mode, after.st_mode) << change[1];
        EXPECT_EQ(acl, Attribute(file, "system.posix_acl_access")) << change[1];
        EXPECT_EQ("admin", Attribute(file, "user.origin")) << change[1];
        EXPECT_EQ("kept", Attribute(file, "trusted.note")) << change[1];
        // The server's account still reads the file.
        VyrTest::ChildOutcome const reader = VyrTest::RunInChild([&] {
            if (!VyrTest::BecomeNobody())
                return 3;
            int const fd = ::open(file.c_str(), O_RDONLY);
            return fd >= 0 ? 0 : 1;
        });
        EXPECT_EQ(0, reader.status) << change[1] << ": uid 65534 can no longer read the file";
        EXPECT_EQ("server.ini users.ini", VyrTest::ListDirectory(dir.Path())) << change[1];
    }
}

// The server's account owns the credentials directory and puts a symbolic
// link there in place of the file, to a file of root's elsewhere: a run of
// root follows a link only when root or the user running it owns it, so the
// other file is neither changed nor shown, and nothing is created.
TEST(OwnershipTest, LinkOfAnotherUserIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as root and as uid 65534";
    struct Link
    {
        char const* path; // relative to the test's directory
        char const* text;
        bool ofNobody; // planted by uid 65534; otherwise root's
    };
    struct Row
    {
        char const* name;
        std::vector<std::string> arguments;
        std::vector<Link> links;
        bool asNobody;           // the tool runs as uid 65534
        char const* target;      // the file the links lead to, relative to the test's directory
        char const* refusedLink; // the link named in the refusal; nullptr when the run succeeds
        char const* listing;     // the credentials directory afterwards
    };
    std::vector<std::string> const add = {"server.ini", "-c", "dave", "secret1", "guest"};
    Row const rows[] = {
        {"-c, link of 65534 to root's file",
         add,
         {{"credentials/users.ini", "../other.ini", true}},
         false,
         "other.ini",
         "credentials/users.ini",
         "users.ini"},
        {"-l, link of 65534 to root's file",
         {"server.ini", "-l"},
         {{"credentials/users.ini", "../other.ini", true}},
         false,
         "other.ini",
         "credentials/users.ini",
         "users.ini"},
        {"-c, root's link to a link of 65534",
         add,
         {{"credentials/step", "../other.ini", true}, {"credentials/users.ini", "step", false}},
         false,
         "other.ini",
         "credentials/step",
         "step users.ini"},
        {"-c, root's link through a directory link of 65534",
         add,
         {{"credentials/up", "..", true}, {"credentials/users.ini", "up/other.ini", false}},
         false,
         "other.ini",
         "credentials/up",
         "up users.ini"},
        {"-c, link of 65534 that leads nowhere yet",
         add,
         {{"credentials/users.ini", "../new.ini", true}},
         false,
         "new.ini",
         "credentials/users.ini",
         "users.ini"},
        {"-c, root's link to root's file",
         add,
         {{"credentials/users.ini", "../other.ini", false}},
         false,
         "other.ini",
         nullptr,
         "users.ini"},
        {"-c as 65534, its own link",
         add,
         {{"credentials/users.ini", "own.ini", true}},
         true,
         "credentials/own.ini",
         nullptr,
         "own.ini users.ini"},
    };
    VyrTest::SharedCopy const tool(kTool);
    std::string const config =
        "[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=credentials/users.ini\r\n";
    struct passwd const* const nobody = ::getpwuid(65534);
    std::string const nobodyName = nobody != nullptr ? std::string(" (") + nobody->pw_name + ")" : std::string();
    for (Row const& row : rows) {
        TempDir dir;
        ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755)) << row.name;
        char real[PATH_MAX];
        ASSERT_NE(nullptr, ::realpath(dir.Path().c_str(), real)) << row.name;
        WriteFile(dir.File("server.ini"), config);
        ASSERT_EQ(0, ::chmod(dir.File("server.ini").c_str(), 0644)) << row.name;
        std::string const other = dir.File("other.ini");
        WriteFile(other, kCredentials);
        ASSERT_EQ(0, ::chmod(other.c_str(), 0600)) << row.name;
        std::string const credentials = dir.File("credentials");
        ASSERT_EQ(0, ::mkdir(credentials.c_str(), 0700)) << row.name;
        ASSERT_EQ(0, ::chown(credentials.c_str(), 65534, 65534)) << row.name;
        if (row.asNobody) {
            WriteFile(dir.File(row.target), kCredentials);
            ASSERT_EQ(0, ::chown(dir.File(row.target).c_str(), 65534, 65534)) << row.name;
        }
        for (Link const& link : row.links) {
            std::string const path = dir.File(link.path);
            if (!link.ofNobody) {
                ASSERT_EQ(0, ::symlink(link.text, path.c_str())) << row.name << ": " << link.path;
                continue;
            }
            VyrTest::ChildOutcome const planted = VyrTest::RunInChild([&] {
                if (!VyrTest::BecomeNobody())
                    return 3;
                return ::symlink(link.text, path.c_str()) == 0 ? 0 : 1;
            });
            ASSERT_EQ(0, planted.status) << row.name << ": uid 65534 could not plant " << link.path;
        }
        std::string const before = VyrTest::ReadFileIfAny(dir.File(row.target));

        ProcessResult const result = RunProcess(tool.Path(), row.arguments, dir.Path(), [&row] {
            if (row.asNobody && !VyrTest::BecomeNobody())
                ::_exit(126);
        });
        std::string const after = VyrTest::ReadFileIfAny(dir.File(row.target));
        if (row.refusedLink != nullptr) {
            EXPECT_EQ(1, result.exitCode) << row.name;
            EXPECT_EQ("Error in parsing file 'credentials/users.ini'.\n\n", result.out) << row.name;
            EXPECT_EQ(std::string("Cannot read file 'credentials/users.ini': the symbolic link '") + real + "/" +
                          row.refusedLink + "' is owned by uid 65534" + nobodyName +
                          ", neither root nor the user running this; it was not followed.\n",
                      result.err)
                << row.name;
            EXPECT_EQ(before, after) << row.name << ": the file the links lead to was changed";
        } else {
            EXPECT_EQ(0, result.exitCode) << row.name << ": " << result.out << result.err;
            EXPECT_EQ("", result.out + result.err) << row.name;
            EXPECT_NE("(no such user)", VyrTest::StoredValue(after, "dave")) << row.name;
        }
        EXPECT_EQ("credentials other.ini server.ini", VyrTest::ListDirectory(dir.Path())) << row.name;
        EXPECT_EQ(row.listing, VyrTest::ListDirectory(credentials)) << row.name;
    }
}

// The library's own change of a password, in a server that runs as root,
// after the server's account put a link of its own in place of the loaded
// file: the change is refused and the file the link leads to stays as it was.
TEST(OwnershipTest, OwnPasswordChangeRefusesLinkOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link as uid 65534";
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    WriteFile(dir.File("server.ini"), kConfig);
    std::string const users = dir.File("users.ini");
    WriteFile(users, "");
    ProcessResult const created = RunProcess(kTool, {"server.ini", "-c", "alice", "Alice-pass1", "admin"}, dir.Path());
    ASSERT_EQ(0, created.exitCode) << created.out << created.err;
    std::string const other = dir.File("other.ini");
    std::string const content = ReadFile(users);
    WriteFile(other, content);
    bool ok = false;
    Vyr::Auth::CredentialStore store(users, ok, Vyr::Auth::DefaultSalt());
    ASSERT_TRUE(ok);

    ASSERT_EQ(0, ::chown(dir.Path().c_str(), 65534, 65534));
    VyrTest::ChildOutcome const planted = VyrTest::RunInChild([&] {
        if (!VyrTest::BecomeNobody())
            return 3;
        return ::unlink(users.c_str()) == 0 && ::symlink("other.ini", users.c_str()) == 0 ? 0 : 1;
    });
    ASSERT_EQ(0, planted.status) << "uid 65534 could not plant the link";

    EXPECT_EQ(Vyr::Auth::ResultWriteFailed, store.ChangeOwnPassword("alice", "Alice-pass1", "Alice-pass2"));
    EXPECT_EQ(content, ReadFile(other));
    EXPECT_EQ("other.ini server.ini users.ini", VyrTest::ListDirectory(dir.Path()));
}
