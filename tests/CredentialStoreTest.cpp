#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/PasswordEncoding.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vyr::Auth;
using VyrTest::ReadFile;
using VyrTest::StoredValue;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

// The known answers below hold for the build's default settings only.
char const kDefaultPepper[] = "q7m2x9k4t1";
char const kDefaultSalt[] = "Vs8k2P";

bool BuiltWithDefaultSettings()
{
    return std::string(VYR_TEST_ENCODING_PEPPER) == kDefaultPepper &&
           std::string(VYR_TEST_ENCODING_DEFAULT_SALT) == kDefaultSalt;
}

std::string const kUser20 = "abcdefghijklmnopqrst";
std::string const kPassword64 = std::string(32, 'x') + std::string(32, 'y');

// Computed by tests/encoding_vectors.py with Python's hashlib, not with the
// code under test. The piece is password + user name + salt + pepper.
struct EncodingVector
{
    char const* name;
    std::string userName;
    std::string password;
    std::string salt;
    char const* encoding;
} const kEncodingVectors[] = {
    {"piece of 16, four copies: empty user and password", "", "", kDefaultSalt, "PAPKBLABDPMIHPINCMHKOKGHABPAFIFC"},
    {"piece of 21, empty password", "alice", "", kDefaultSalt, "LOMMKNIJDFIKCOCABKHJGMMMDHKCCKDM"},
    {"piece of 32, two copies", "operator1", "secret1", kDefaultSalt, "HCMFFKILOIMBAHJBPCGNJECBEAEPFEJD"},
    {"piece of 64, the block is the piece", kUser20, "0123456789012345678901234567", kDefaultSalt,
     "MBFOPGGBJBKPIBGOKMBCNLPHOCMCOIBL"},
    {"piece of 66, last two pepper letters cut", kUser20, "012345678901234567890123456789", kDefaultSalt,
     "ADJIBLKNIFCKBIAAHBOGDMJCBCHJCFHF"},
    {"default salt", "alice", "Secret99", kDefaultSalt, "IJDLMKIHIJDAGLDGKDPDNENJHAOMHEDO"},
    {"another salt", "alice", "Secret99", "Xy12ab", "NBBFPJIPPCNPBMEEADFJCBEHDCAJPAFI"},
    {"empty salt", "alice", "Secret99", "", "FMEEIBPIBDBBHHHHMCFMBBDHLAKMGHDJ"},
    {"password of 64, the block is the password", "bob", kPassword64, kDefaultSalt, "NMCGJOAPNJENJGNNHAFMLCAHBFCLAKMI"},
};

// One section of a credentials file as a save writes it.
struct SectionText
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> users;
};

std::string Document(std::vector<SectionText> const& sections)
{
    std::string text;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        text += "[" + sections[i].name + "]\r\n";
        for (auto const& user : sections[i].users)
            text += user.first + "=" + user.second + "\r\n";
        if (i + 1 < sections.size())
            text += "\r\n";
    }
    return text;
}

std::string Listing(CredentialStore& store, ResultCode expectedCode = ResultOk)
{
    std::vector<UserInfo> users;
    EXPECT_EQ(store.ListUsers(users), expectedCode);
    std::string text;
    for (UserInfo const& user : users)
        text += user.userName + ":" + std::to_string(user.role) + " ";
    return text;
}

// Saves fail while an object of this class lives: a file-size limit below any
// credentials file, with SIGXFSZ ignored so that a write fails with EFBIG.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
};

TEST(CredentialStoreTest, EncodingMatchesKnownAnswers)
{
    if (!BuiltWithDefaultSettings())
        GTEST_SKIP() << "the known answers hold for ENCODING_PEPPER=" << kDefaultPepper
                     << " and ENCODING_DEFAULT_SALT=" << kDefaultSalt << "; this build uses other values";
    TempDir dir;
    WriteFile(dir.File("users.ini"), "");
    bool ok = false;
    CredentialStore store(dir.File("users.ini"), ok, DefaultSalt());
    ASSERT_TRUE(ok);
    for (EncodingVector const& row : kEncodingVectors) {
        store.SetSalt(row.salt);
        EXPECT_EQ(store.EncodePassword(row.userName, row.password), row.encoding) << row.name;
    }
    // The salt given at construction is the one in force until SetSalt.
    CredentialStore fresh(dir.File("users.ini"), ok, DefaultSalt());
    EXPECT_EQ(fresh.EncodePassword("alice", "Secret99"), "IJDLMKIHIJDAGLDGKDPDNENJHAOMHEDO");
    fresh.SetSalt("Xy12ab");
    EXPECT_EQ(fresh.EncodePassword("alice", "Secret99"), "NBBFPJIPPCNPBMEEADFJCBEHDCAJPAFI");
}

TEST(CredentialStoreTest, OnlyTheFirst64CharactersOfThePieceCount)
{
    TempDir dir;
    WriteFile(dir.File("users.ini"), "");
    bool ok = false;
    CredentialStore store(dir.File("users.ini"), ok, DefaultSalt());
    std::string const reference = store.EncodePassword("bob", kPassword64);

    // A password of 64 characters fills the block: the rest of the password,
    // the user name and the salt no longer matter.
    EXPECT_EQ(store.EncodePassword("carol", kPassword64 + "tail"), reference);
    store.SetSalt("Xy12ab");
    EXPECT_EQ(store.EncodePassword("bob", kPassword64), reference);

    // Below 64 characters every part counts.
    std::string const shorter = kPassword64.substr(0, 40);
    EXPECT_NE(store.EncodePassword("bob", shorter), store.EncodePassword("bo", shorter));
    std::string const underOtherSalt = store.EncodePassword("bob", shorter);
    store.SetSalt(DefaultSalt());
    EXPECT_NE(store.EncodePassword("bob", shorter), underOtherSalt);
}

TEST(CredentialStoreTest, VerifyUserAcceptsOnlyTheRightPasswordInARoleSection)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    std::string emptyPassword;
    std::string legacyEncoding;
    std::map<std::string, std::string> encodings;
    auto const EncodingFor = [&encodings](char const* name) { return encodings[name]; };
    {
        bool ok = false;
        CredentialStore writer(path, ok, DefaultSalt());
        ASSERT_EQ(writer.CreateUser("alice", "Secret99", RoleAdmin), ResultOk);
        ASSERT_EQ(writer.CreateUser("bob", "Bobs-pass", RoleOperator), ResultOk);
        emptyPassword = writer.EncodePassword("dave", "");
        legacyEncoding = writer.EncodePassword("old", "Old-pass");
        for (char const* name : {"longer", "shorter", "exact"})
            encodings[name] = writer.EncodePassword(name, "Edit-pass");
    }
    // A guest stored with a password that CreateUser refuses (by hand, or by
    // an earlier version), a user with a correct encoding in a section that
    // is not a role section, and hand-edited values that hold a right
    // encoding but are longer or shorter.
    WriteFile(path, ReadFile(path) + "dave=" + emptyPassword + "\r\n\r\n[LEGACY]\r\nold=" + legacyEncoding + "\r\n" +
                        "[ADMIN]\r\nlonger=" + EncodingFor("longer") + "A\r\nshorter=" +
                        EncodingFor("shorter").substr(0, 31) + "\r\nexact=" + EncodingFor("exact") + "\r\n");

    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    struct
    {
        char const* name;
        char const* userName;
        char const* password;
        Role role;
    } const rows[] = {
        {"admin", "alice", "Secret99", RoleAdmin},
        {"operator", "bob", "Bobs-pass", RoleOperator},
        {"guest with empty password", "dave", "", RoleGuest},
        {"wrong password", "alice", "Secret98", RoleNone},
        {"password of another user", "alice", "Bobs-pass", RoleNone},
        {"user name in other case", "Alice", "Secret99", RoleNone},
        {"unknown user", "erin", "Secret99", RoleNone},
        {"right password outside a role section", "old", "Old-pass", RoleNone},
        {"stored value with a letter more", "longer", "Edit-pass", RoleNone},
        {"stored value with a letter less", "shorter", "Edit-pass", RoleNone},
        {"hand-edited value of the right length", "exact", "Edit-pass", RoleAdmin},
    };
    for (auto const& row : rows)
        EXPECT_EQ(store.VerifyUser(row.userName, row.password), row.role) << row.name;

    // Another salt makes stored users fail without touching the file.
    std::string const before = ReadFile(path);
    store.SetSalt("Xy12ab");
    EXPECT_EQ(store.VerifyUser("alice", "Secret99"), RoleNone);
    EXPECT_EQ(ReadFile(path), before);
    store.SetSalt(DefaultSalt());
    EXPECT_EQ(store.VerifyUser("alice", "Secret99"), RoleAdmin);

    // The encoding covers the user name: a renamed user verifies again only
    // after its password has been set under the new name.
    ASSERT_EQ(store.RenameUser("bob", "robert"), ResultOk);
    EXPECT_EQ(store.VerifyUser("robert", "Bobs-pass"), RoleNone);
    ASSERT_EQ(store.ChangePassword("robert", "Bobs-pass"), ResultOk);
    EXPECT_EQ(store.VerifyUser("robert", "Bobs-pass"), RoleOperator);
}

TEST(CredentialStoreTest, ConstructionAddsRoleSectionsInMemoryOnly)
{
    struct
    {
        char const* name;
        char const* content;
        char const* listing;
        char const* afterCreate; // file after CreateUser("xy", ..., guest)
    } const rows[] = {
        {"no sections", "", "", "[ADMIN]\r\n\r\n[OPERATOR]\r\n\r\n[GUEST]\r\nxy=#\r\n"},
        {"only a comment", "; nobody yet\n", "", "[ADMIN]\r\n\r\n[OPERATOR]\r\n\r\n[GUEST]\r\nxy=#\r\n"},
        {"role sections out of order, one missing", "[GUEST]\ng=A\n[ADMIN]\na=B\n", "g:2 a:0 ",
         "[GUEST]\r\ng=A\r\nxy=#\r\n\r\n[ADMIN]\r\na=B\r\n\r\n[OPERATOR]\r\n"},
    };
    for (auto const& row : rows) {
        TempDir dir;
        std::string const path = dir.File("users.ini");
        WriteFile(path, row.content);
        bool ok = false;
        {
            CredentialStore store(path, ok, DefaultSalt());
            EXPECT_TRUE(ok) << row.name;
            EXPECT_EQ(Listing(store), row.listing) << row.name;
            // A failed operation writes nothing either.
            EXPECT_EQ(store.DeleteUser("nobody"), ResultNoSuchUser) << row.name;
        }
        EXPECT_EQ(ReadFile(path), row.content) << row.name;
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini") << row.name;

        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_EQ(store.CreateUser("xy", "pw-12", RoleGuest), ResultOk) << row.name;
        std::string expected = row.afterCreate;
        expected.replace(expected.find('#'), 1, store.EncodePassword("xy", "pw-12"));
        EXPECT_EQ(ReadFile(path), expected) << row.name;
    }
}

TEST(CredentialStoreTest, MissingOrInvalidFileIsReportedButTheStoreWorks)
{
    struct
    {
        char const* name;
        char const* content; // nullptr: no file
    } const rows[] = {
        {"missing file", nullptr},
        {"structure error", "[ADMIN]\nalice\n"},
        {"a user twice in one section", "[ADMIN]\na=A\na=B\n"},
    };
    for (auto const& row : rows) {
        TempDir dir;
        std::string const path = dir.File("users.ini");
        if (row.content != nullptr)
            WriteFile(path, row.content);
        bool ok = true;
        CredentialStore store(path, ok, DefaultSalt());
        EXPECT_FALSE(ok) << row.name;
        EXPECT_EQ(store.VerifyUser("nobody", "pw"), RoleNone) << row.name;
        if (row.content != nullptr)
            EXPECT_EQ(ReadFile(path), row.content) << row.name;
        else
            EXPECT_FALSE(VyrTest::Exists(path)) << row.name;
    }
}

TEST(CredentialStoreTest, ListUsersStopsAtASectionThatIsNotARole)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "[OPERATOR]\nbob=A\n[ADMIN]\nalice=B\nzed=C\n[Guest]\ng=D\n[GUEST]\ndave=E\n");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    // The users of the sections before "Guest" stay in the list.
    EXPECT_EQ(Listing(store, ResultUnknownRole), "bob:1 alice:0 zed:0 ");
}

TEST(CredentialStoreTest, StorableUserNames)
{
    struct
    {
        char const* name;
        std::string userName;
        bool storable;
        ResultCode create; // CreateUser checks the length first
    } const rows[] = {
        {"plain", "alice", true, ResultOk},
        {"semicolon inside", "a;b", true, ResultOk},
        {"blanks", " a b ", true, ResultOk},
        // The file holds control bytes, but a new name with one would drive
        // the terminal of whoever lists the users.
        {"tab", " a\tb ", true, ResultUnsafeUsername},
        {"escape sequence", "x\x1b]0;pwned\x07", true, ResultUnsafeUsername},
        {"DEL", "ab\x7f", true, ResultUnsafeUsername},
        {"byte 1",
         "\x01"
         "ab",
         true, ResultUnsafeUsername},
        {"bytes from 0x80 on", "caf\xc3\xa9", true, ResultOk},
        {"brackets inside", "a[ADMIN]", true, ResultOk},
        {"leading bracket", "[ADMIN]", false, ResultUnsafeUsername},
        {"leading bracket alone", "[b", false, ResultUnsafeUsername},
        {"empty", "", true, ResultBadUsername},
        {"equals sign", "a=b", false, ResultUnsafeUsername},
        {"equals sign alone", "=", false, ResultBadUsername},
        {"CR", "a\rb", false, ResultUnsafeUsername},
        {"LF", "a\nb", false, ResultUnsafeUsername},
        {"planted section", "x\n[ADMIN]\ny", false, ResultUnsafeUsername},
        {"leading semicolon", ";alice", false, ResultUnsafeUsername},
        {"NUL", std::string("a\0b", 3), false, ResultUnsafeUsername},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(IsStorableUserName(row.userName), row.storable) << row.name;

        TempDir dir;
        std::string const path = dir.File("users.ini");
        WriteFile(path, "[GUEST]\nbob=A\n");
        bool ok = false;
        {
            CredentialStore store(path, ok, DefaultSalt());
            EXPECT_EQ(store.CreateUser(row.userName, "pw-12", RoleAdmin), row.create) << row.name;
        }
        if (row.create != ResultOk) {
            EXPECT_EQ(ReadFile(path), "[GUEST]\nbob=A\n") << row.name;
            continue;
        }
        // What was stored reads back as the same user with its password.
        CredentialStore reread(path, ok, DefaultSalt());
        EXPECT_TRUE(ok) << row.name;
        EXPECT_EQ(reread.VerifyUser(row.userName, "pw-12"), RoleAdmin) << row.name;
    }
}

// A table of changes whose save fails: each returns 3, leaves the file as it
// was and undoes the change in memory, where only a moved or deleted user
// may change its place. A save that then succeeds writes exactly that memory.
TEST(CredentialStoreTest, FailedSaveUndoesTheChange)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    bool ok = false;
    std::string alice;
    std::string zed;
    std::string bob;
    std::string carol;
    std::string dave;
    {
        CredentialStore encoder(dir.File("absent.ini"), ok, DefaultSalt());
        alice = encoder.EncodePassword("alice", "Secret99");
        zed = encoder.EncodePassword("zed", "Zed-pass");
        bob = encoder.EncodePassword("bob", "Bobs-pass");
        carol = encoder.EncodePassword("carol", "Carols-pass");
        dave = encoder.EncodePassword("dave", "Daves-pass");
    }
    std::string const original = Document({{"ADMIN", {{"alice", alice}, {"zed", zed}}},
                                           {"OPERATOR", {{"bob", bob}, {"carol", carol}}},
                                           {"GUEST", {{"dave", dave}}}});
    WriteFile(path, original);
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);

    struct
    {
        char const* name;
        std::function<ResultCode()> change;
        char const* listing;
    } const rows[] = {
        {"create", [&] { return store.CreateUser("erin", "Erins-pass", RoleGuest); },
         "alice:0 zed:0 bob:1 carol:1 dave:2 "},
        {"change password", [&] { return store.ChangePassword("alice", "Other-pass"); },
         "alice:0 zed:0 bob:1 carol:1 dave:2 "},
        {"rename keeps the place", [&] { return store.RenameUser("bob", "robert"); },
         "alice:0 zed:0 bob:1 carol:1 dave:2 "},
        {"change role puts the user back at the end", [&] { return store.ChangeRole("bob", RoleGuest); },
         "alice:0 zed:0 carol:1 bob:1 dave:2 "},
        {"delete puts the user back at the end", [&] { return store.DeleteUser("alice"); },
         "zed:0 alice:0 carol:1 bob:1 dave:2 "},
        {"lock", [&] { return store.LockUser("alice"); }, "zed:0 alice:0 carol:1 bob:1 dave:2 "},
    };
    {
        FileSizeLimit limit(16);
        for (auto const& row : rows) {
            EXPECT_EQ(row.change(), ResultWriteFailed) << row.name;
            EXPECT_EQ(ReadFile(path), original) << row.name;
            EXPECT_EQ(Listing(store), row.listing) << row.name;
        }
    }
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini");
    EXPECT_EQ(store.VerifyUser("alice", "Secret99"), RoleAdmin);
    EXPECT_EQ(store.VerifyUser("erin", "Erins-pass"), RoleNone);

    // Moving a user to its own role saves the document unchanged.
    ASSERT_EQ(store.ChangeRole("dave", RoleGuest), ResultOk);
    EXPECT_EQ(ReadFile(path), Document({{"ADMIN", {{"zed", zed}, {"alice", alice}}},
                                        {"OPERATOR", {{"carol", carol}, {"bob", bob}}},
                                        {"GUEST", {{"dave", dave}}}}));
}

// The 32-letter value of `password` for `userName` under the default salt.
std::string Legacy(std::string const& userName, std::string const& password)
{
    return Internal::Encode(userName, password, DefaultSalt(), VYR_TEST_ENCODING_PEPPER);
}

// Whether a stored value lets `password` in by the rule of the versions that
// knew no lock: a value that starts with "$argon2id$" must verify in
// libsodium, any other must be the 32-letter encoding itself.
bool EarlierVersionAccepts(std::string const& value, std::string const& userName, std::string const& password)
{
    if (value.rfind("$argon2id$", 0) == 0)
        return Internal::VerifyArgon2id(value, password, VYR_TEST_ENCODING_PEPPER);
    return value == Internal::Encode(userName, password, DefaultSalt(), VYR_TEST_ENCODING_PEPPER);
}

// A locked user of either form is refused by this version and by the rule of
// earlier ones, right password or not; unlocking gives back the value and
// the login as they were. Locking twice, or unlocking an active user, writes
// nothing, and a lock or unlock whose save fails is undone.
TEST(CredentialStoreTest, LockedUsersAreRefusedNowAndByEarlierVersions)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    ASSERT_EQ(store.CreateUser("lena", "Lena-pass1", RoleAdmin), ResultOk);
    ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, {1, 8}));
    ASSERT_EQ(store.CreateUser("ada", "Adas-pass2", RoleOperator), ResultOk);
    std::string const unlocked = ReadFile(path);

    struct Row
    {
        char const* name;
        std::string userName;
        std::string password;
        Role role;
        StoredForm form;
    } const rows[] = {
        {"legacy", "lena", "Lena-pass1", RoleAdmin, StoredForm::Legacy},
        {"Argon2id", "ada", "Adas-pass2", RoleOperator, StoredForm::Argon2id},
    };
    for (Row const& row : rows) {
        std::string const before = StoredValue(unlocked, row.userName);
        ASSERT_TRUE(EarlierVersionAccepts(before, row.userName, row.password)) << row.name;

        ASSERT_EQ(store.LockUser(row.userName), ResultOk) << row.name;
        std::string const locked = ReadFile(path);
        std::string const value = StoredValue(locked, row.userName);
        EXPECT_EQ(value, "!" + before) << row.name;
        EXPECT_FALSE(EarlierVersionAccepts(value, row.userName, row.password)) << row.name;
        EXPECT_EQ(store.VerifyUser(row.userName, row.password), RoleNone) << row.name;
        CredentialStore server(path, ok, DefaultSalt());
        EXPECT_EQ(server.VerifyUser(row.userName, row.password), RoleNone) << row.name;
        EXPECT_EQ(server.VerifyUser(row.userName, row.password + "x"), RoleNone) << row.name;
        EXPECT_TRUE(server.IsUserLocked(row.userName)) << row.name;
        EXPECT_EQ(server.UsesArgon2id(row.userName), row.form == StoredForm::Argon2id) << row.name;
        UserStatus status;
        ASSERT_EQ(server.GetUserStatus(row.userName, status), ResultOk) << row.name;
        EXPECT_EQ(status.role, row.role) << row.name;
        EXPECT_TRUE(status.locked) << row.name;
        EXPECT_EQ(status.form, row.form) << row.name;

        // Once locked is enough: the file is not written again.
        struct stat saved = {};
        ASSERT_EQ(::stat(path.c_str(), &saved), 0);
        EXPECT_EQ(store.LockUser(row.userName), ResultOk) << row.name;
        struct stat again = {};
        ASSERT_EQ(::stat(path.c_str(), &again), 0);
        EXPECT_EQ(saved.st_ino, again.st_ino) << row.name;
        EXPECT_EQ(ReadFile(path), locked) << row.name;

        ASSERT_EQ(store.UnlockUser(row.userName), ResultOk) << row.name;
        EXPECT_EQ(ReadFile(path), unlocked) << row.name;
        EXPECT_EQ(store.VerifyUser(row.userName, row.password), row.role) << row.name;
        EXPECT_FALSE(store.IsUserLocked(row.userName)) << row.name;
        EXPECT_EQ(store.UnlockUser(row.userName), ResultOk) << row.name;
        EXPECT_EQ(ReadFile(path), unlocked) << row.name;

        // A save that fails undoes the lock, and then the unlock.
        {
            FileSizeLimit limit(16);
            EXPECT_EQ(store.LockUser(row.userName), ResultWriteFailed) << row.name;
        }
        EXPECT_FALSE(store.IsUserLocked(row.userName)) << row.name;
        EXPECT_EQ(store.VerifyUser(row.userName, row.password), row.role) << row.name;
        ASSERT_EQ(store.LockUser(row.userName), ResultOk) << row.name;
        {
            FileSizeLimit limit(16);
            EXPECT_EQ(store.UnlockUser(row.userName), ResultWriteFailed) << row.name;
        }
        EXPECT_TRUE(store.IsUserLocked(row.userName)) << row.name;
        EXPECT_EQ(ReadFile(path), locked) << row.name;
        ASSERT_EQ(store.UnlockUser(row.userName), ResultOk) << row.name;
    }
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini");

    // Unknown users.
    UserStatus status;
    status.role = RoleGuest;
    EXPECT_EQ(store.LockUser("nobody"), ResultNoSuchUser);
    EXPECT_EQ(store.UnlockUser("nobody"), ResultNoSuchUser);
    EXPECT_FALSE(store.IsUserLocked("nobody"));
    EXPECT_EQ(store.GetUserStatus("nobody", status), ResultNoSuchUser);
    EXPECT_EQ(status.role, RoleGuest);
    EXPECT_EQ(ReadFile(path), unlocked);
}

// A user's own change of password: the arguments first, then the old
// password as a login checks it, then the save; each refusal leaves the file
// as it was. Every row starts from the same file.
TEST(CredentialStoreTest, ChangeOwnPassword)
{
    std::string const legacy = Internal::Encode("alice", "Alice-pass1", DefaultSalt(), VYR_TEST_ENCODING_PEPPER);
    std::string argon2id;
    ASSERT_TRUE(Internal::EncodeArgon2id("Adas-pass2", VYR_TEST_ENCODING_PEPPER, {1, 8}, argon2id));
    std::string const lia = Internal::Encode("lia", "Lias-pass3", DefaultSalt(), VYR_TEST_ENCODING_PEPPER);
    std::string const old = Internal::Encode("old", "Olds-pass4", DefaultSalt(), VYR_TEST_ENCODING_PEPPER);
    std::string const original = Document({{"ADMIN", {{"alice", legacy}}},
                                           {"OPERATOR", {{"ada", argon2id}}},
                                           {"GUEST", {{"lia", "!" + lia}}},
                                           {"OTHER", {{"old", old}}}});
    struct Row
    {
        char const* name;
        std::string userName;
        std::string oldPassword;
        std::string newPassword;
        ResultCode code;
    } const rows[] = {
        {"legacy user", "alice", "Alice-pass1", "Alice-new-1", ResultOk},
        {"Argon2id user", "ada", "Adas-pass2", "Adas-new-22", ResultOk},
        {"new password of 5", "alice", "Alice-pass1", "12345", ResultOk},
        {"new password of 30", "alice", "Alice-pass1", std::string(30, 'n'), ResultOk},
        {"wrong old password", "alice", "Alice-pass2", "Alice-new-1", ResultWrongLogin},
        {"unknown user", "erin", "Alice-pass1", "Alice-new-1", ResultWrongLogin},
        {"locked user, right old password", "lia", "Lias-pass3", "Lias-new-33", ResultWrongLogin},
        {"user outside the role sections", "old", "Olds-pass4", "Olds-new-44", ResultWrongLogin},
        {"old password with a NUL byte after it", "alice", std::string("Alice-pass1\0", 12), "Alice-new-1",
         ResultWrongLogin},
        {"same password", "alice", "Alice-pass1", "Alice-pass1", ResultSamePassword},
        {"new password of 4", "alice", "Alice-pass1", "1234", ResultBadPassword},
        {"new password of 31", "alice", "Alice-pass1", std::string(31, 'n'), ResultBadPassword},
        {"NUL byte in the new password", "alice", "Alice-pass1", std::string("New\0pass1", 9), ResultInvalidArgument},
        {"the length before the old password", "erin", "wrong", "1234", ResultBadPassword},
        {"sameness before the old password", "erin", "Same-pass1", "Same-pass1", ResultSamePassword},
    };
    for (Row const& row : rows) {
        TempDir dir;
        std::string const path = dir.File("users.ini");
        WriteFile(path, original);
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok) << row.name;
        Role const role = store.VerifyUser(row.userName, row.oldPassword);

        EXPECT_EQ(store.ChangeOwnPassword(row.userName, row.oldPassword, row.newPassword), row.code) << row.name;
        std::string const after = ReadFile(path);
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini") << row.name;
        if (row.code != ResultOk) {
            EXPECT_EQ(after, original) << row.name;
            if (row.newPassword != row.oldPassword) {
                EXPECT_EQ(store.VerifyUser(row.userName, row.newPassword), RoleNone) << row.name;
            }
            EXPECT_EQ(store.VerifyUser(row.userName, row.oldPassword), role) << row.name;
            continue;
        }
        // Only the user's value changed, and the store in use has the new
        // password at once, without loading the file again.
        std::string expected = original;
        std::string const previous = StoredValue(original, row.userName);
        expected.replace(expected.find(previous), previous.size(), StoredValue(after, row.userName));
        EXPECT_EQ(after, expected) << row.name;
        EXPECT_EQ(store.VerifyUser(row.userName, row.newPassword), role) << row.name;
        EXPECT_EQ(store.VerifyUser(row.userName, row.oldPassword), RoleNone) << row.name;
        bool reloaded = true;
        EXPECT_TRUE(store.ReloadIfChanged(reloaded)) << row.name;
        EXPECT_FALSE(reloaded) << row.name;
        CredentialStore server(path, ok, DefaultSalt());
        EXPECT_EQ(server.VerifyUser(row.userName, row.newPassword), role) << row.name;
    }
}

// Settings in a stored value: a user who must change its password is
// refused by VerifyUser and by the rule of earlier versions, while CheckLogin
// gives its role with the duty to change; its own change of password clears
// the duty and keeps the other settings; a user who may not change its
// password is told so only after its old password is proven; a block that
// cannot be read logs in nowhere.
TEST(CredentialStoreTest, UserSettingsAtLogin)
{
    std::string const original = Document({{"OPERATOR",
                                            {{"mia", "{M}" + Legacy("mia", "Mias-pass1")},
                                             {"nora", "{NM:Pumpe 3}" + Legacy("nora", "Nora-pass2")},
                                             {"desc", "{N:Schicht A}" + Legacy("desc", "Desc-pass3")},
                                             {"carl", "{C}" + Legacy("carl", "Carl-pass4")},
                                             {"xena", "{X}" + Legacy("xena", "Xena-pass5")},
                                             {"dora", "!{M}" + Legacy("dora", "Dora-pass6")}}}});
    struct Row
    {
        char const* userName;
        char const* password;
        Role verified;          // VerifyUser
        LoginCheck checked;     // CheckLogin
        ResultCode ownChange;   // ChangeOwnPassword to a new password
        char const* blockAfter; // the settings block after a change that succeeded
    } const rows[] = {
        {"mia", "Mias-pass1", RoleNone, {RoleOperator, true}, ResultOk, ""},
        {"nora", "Nora-pass2", RoleNone, {RoleOperator, true}, ResultOk, "{N:Pumpe 3}"},
        {"desc", "Desc-pass3", RoleOperator, {RoleOperator, false}, ResultOk, "{N:Schicht A}"},
        {"carl", "Carl-pass4", RoleOperator, {RoleOperator, false}, ResultNoChangeByUser, nullptr},
        {"xena", "Xena-pass5", RoleNone, {RoleNone, false}, ResultWrongLogin, nullptr},
        {"dora", "Dora-pass6", RoleNone, {RoleNone, false}, ResultWrongLogin, nullptr},
    };
    for (Row const& row : rows) {
        TempDir dir;
        std::string const path = dir.File("users.ini");
        WriteFile(path, original);
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok) << row.userName;
        EXPECT_FALSE(EarlierVersionAccepts(StoredValue(original, row.userName), row.userName, row.password))
            << row.userName;
        EXPECT_EQ(store.VerifyUser(row.userName, row.password), row.verified) << row.userName;
        LoginCheck const checked = store.CheckLogin(row.userName, row.password);
        EXPECT_EQ(checked.role, row.checked.role) << row.userName;
        EXPECT_EQ(checked.mustChangePassword, row.checked.mustChangePassword) << row.userName;
        LoginCheck const wrong = store.CheckLogin(row.userName, "Wrong-pass9");
        EXPECT_EQ(wrong.role, RoleNone) << row.userName;
        EXPECT_FALSE(wrong.mustChangePassword) << row.userName;

        EXPECT_EQ(store.ChangeOwnPassword(row.userName, "Wrong-pass9", "New-pass-77"), ResultWrongLogin)
            << row.userName;
        EXPECT_EQ(store.ChangeOwnPassword(row.userName, row.password, "New-pass-77"), row.ownChange) << row.userName;
        if (row.blockAfter == nullptr) {
            EXPECT_EQ(ReadFile(path), original) << row.userName;
            continue;
        }
        std::string const value = StoredValue(ReadFile(path), row.userName);
        EXPECT_EQ(value, row.blockAfter + Legacy(row.userName, "New-pass-77")) << row.userName;
        EXPECT_EQ(store.VerifyUser(row.userName, "New-pass-77"), RoleOperator) << row.userName;
        EXPECT_FALSE(store.CheckLogin(row.userName, "New-pass-77").mustChangePassword) << row.userName;
    }
}

// An administrator's change of settings and description: each row starts
// from the same file; a refusal leaves it as it was, a change touches the
// user's value alone and keeps its password, and settings that are as asked
// already write nothing.
TEST(CredentialStoreTest, ModifyUserChangesSettingsAndDescription)
{
    std::string const ann = Legacy("ann", "Anns-pass1");
    std::string const original = Document({{"ADMIN", {{"ann", ann}}},
                                           {"OPERATOR", {{"bo", "!{N:Halle 2}" + Legacy("bo", "Bos-pass2")}}},
                                           {"GUEST", {{"cy", "{X}" + Legacy("cy", "Cys-pass3")}}}});
    struct Row
    {
        char const* name;
        std::string userName;
        UserModification modification;
        ResultCode code;
        std::string value; // the user's value afterwards; empty: the file unchanged
    } const rows[] = {
        {"must change", "ann", {std::nullopt, UserMustChangePassword, 0, std::nullopt}, ResultOk, "{M}" + ann},
        {"description with escapes",
         "ann",
         {std::nullopt, 0, 0, std::string("50% {A}")},
         ResultOk,
         "{:50%25 {A%7D}" + ann},
        {"disable is the lock",
         "ann",
         {std::nullopt, UserDisabled | UserNoDelete, 0, std::nullopt},
         ResultOk,
         "!{N}" + ann},
        {"clear all",
         "bo",
         {std::nullopt, 0, kKnownUserConfiguration, std::string()},
         ResultOk,
         Legacy("bo", "Bos-pass2")},
        {"as it is already", "bo", {std::nullopt, UserNoDelete | UserDisabled, 0, std::nullopt}, ResultOk, ""},
        {"new password keeps the settings",
         "bo",
         {std::string("Bos-new-22"), 0, 0, std::nullopt},
         ResultOk,
         "!{N:Halle 2}" + Legacy("bo", "Bos-new-22")},
        {"both excluding settings asked",
         "ann",
         {std::nullopt, UserMustChangePassword | UserNoChangeByUser, 0, std::nullopt},
         ResultSettingsConflict,
         ""},
        {"excluding the one stored", "ann", {std::nullopt, UserNoChangeByUser, 0, std::nullopt}, ResultOk, "{C}" + ann},
        {"description with a control character",
         "ann",
         {std::nullopt, 0, 0, std::string("a\x1b[2J")},
         ResultBadDescription,
         ""},
        {"description of 256 bytes", "ann", {std::nullopt, 0, 0, std::string(256, 'd')}, ResultBadDescription, ""},
        {"short password first", "nobody", {std::string("1234"), 0, 0, std::string("\x01")}, ResultBadPassword, ""},
        {"unknown user", "nobody", {std::nullopt, UserNoDelete, 0, std::nullopt}, ResultNoSuchUser, ""},
        {"settings that do not read",
         "cy",
         {std::nullopt, UserNoDelete, 0, std::nullopt},
         ResultUnreadableSettings,
         ""},
        {"password alone keeps an unreadable block",
         "cy",
         {std::string("Cys-new-33"), 0, 0, std::nullopt},
         ResultOk,
         "{X}" + Legacy("cy", "Cys-new-33")},
    };
    for (Row const& row : rows) {
        TempDir dir;
        std::string const path = dir.File("users.ini");
        WriteFile(path, original);
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok) << row.name;
        EXPECT_EQ(store.ModifyUser(row.userName, row.modification), row.code) << row.name;
        if (row.value.empty()) {
            EXPECT_EQ(ReadFile(path), original) << row.name;
            continue;
        }
        std::string expected = original;
        std::string const before = StoredValue(original, row.userName);
        expected.replace(expected.find(before), before.size(), row.value);
        EXPECT_EQ(ReadFile(path), expected) << row.name;
    }
    // The stored combination C then M: refused on the value met.
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, Document({{"ADMIN", {{"ann", "{C}" + ann}}}}));
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    EXPECT_EQ(store.ModifyUser("ann", {std::nullopt, UserMustChangePassword, 0, std::nullopt}), ResultSettingsConflict);
    EXPECT_EQ(store.ModifyUser("ann", {std::nullopt, UserMustChangePassword, UserNoChangeByUser, std::nullopt}),
              ResultOk);
    EXPECT_EQ(StoredValue(ReadFile(path), "ann"), "{M}" + ann);

    // A new user with settings, and the listing of all three.
    EXPECT_EQ(store.CreateUser("dee", "Dees-pass4", RoleGuest, UserMustChangePassword | UserNoDelete, "Neu"), ResultOk);
    EXPECT_EQ(StoredValue(ReadFile(path), "dee"), "{NM:Neu}" + Legacy("dee", "Dees-pass4"));
    EXPECT_EQ(store.CreateUser("eve", "Eves-pass5", RoleGuest, UserMustChangePassword | UserNoChangeByUser, ""),
              ResultSettingsConflict);
    EXPECT_EQ(store.CreateUser("eve", "Eves-pass5", RoleGuest, 0, std::string(300, 'e')), ResultBadDescription);
    std::vector<UserInfo> users;
    ASSERT_EQ(store.ListUsers(users), ResultOk);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].userName, "ann");
    EXPECT_EQ(users[0].configuration, UserMustChangePassword);
    EXPECT_EQ(users[1].userName, "dee");
    EXPECT_EQ(users[1].configuration, UserMustChangePassword | UserNoDelete);
    EXPECT_EQ(users[1].description, "Neu");
}

// A user's own change works on the file as it stands: a change of the tool
// since the store loaded it counts, and is kept. The new password takes the
// chosen form; a save that fails changes nothing.
TEST(CredentialStoreTest, ChangeOwnPasswordWorksOnTheCurrentFile)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
    auto runTool = [&dir](std::vector<std::string> const& arguments) {
        VyrTest::ProcessResult const result = VyrTest::RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    };
    runTool({"server.ini", "-c", "alice", "Alice-pass1", "admin"});
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, {1, 8}));

    // The file changes under the store: the old password that the store
    // holds is no longer alice's, and a new user stands in the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runTool({"server.ini", "-p", "alice", "Alice-pass2"});
    runTool({"server.ini", "-c", "erin", "Erins-pass", "guest"});
    EXPECT_EQ(store.ChangeOwnPassword("alice", "Alice-pass1", "Alice-pass3"), ResultWrongLogin);
    EXPECT_EQ(store.ChangeOwnPassword("alice", "Alice-pass2", "Alice-pass3"), ResultOk);
    CredentialStore server(path, ok, DefaultSalt());
    EXPECT_EQ(server.VerifyUser("alice", "Alice-pass3"), RoleAdmin);
    EXPECT_EQ(server.VerifyUser("erin", "Erins-pass"), RoleGuest);
    EXPECT_EQ(StoredValue(ReadFile(path), "alice").rfind("$argon2id$v=19$m=8,t=1,p=1$", 0), 0u);

    // A failed save: code 3, the file and the users in use as they were.
    std::string const saved = ReadFile(path);
    {
        FileSizeLimit limit(16);
        EXPECT_EQ(store.ChangeOwnPassword("alice", "Alice-pass3", "Alice-pass4"), ResultWriteFailed);
    }
    EXPECT_EQ(ReadFile(path), saved);
    EXPECT_EQ(store.VerifyUser("alice", "Alice-pass3"), RoleAdmin);
    EXPECT_EQ(store.VerifyUser("alice", "Alice-pass4"), RoleNone);
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini");

    // No file at the path: nothing to change.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    EXPECT_EQ(store.ChangeOwnPassword("alice", "Alice-pass3", "Alice-pass4"), ResultWriteFailed);
    EXPECT_FALSE(VyrTest::Exists(path));
}

// Renames alice to alicA in the file at `path`, in place and at the same
// size, as an editor that ignores the tool's lock does; later than the file's
// last change by more than a tick of the file system's clock.
void RenameAliceInPlace(std::string const& path)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string content = ReadFile(path);
    content.replace(content.find("alice"), 5, "alicA");
    int const fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_LE(0, fd);
    ASSERT_EQ(static_cast<ssize_t>(content.size()), ::pwrite(fd, content.data(), content.size(), 0));
    ::close(fd);
}

} // namespace

// A server's store picks up what changed at the path, and only then.
TEST(CredentialStoreTest, ReloadIfChanged)
{
    struct Row
    {
        char const* name;
        std::function<void(TempDir const&)> change;
        bool matches; // the result: the document matches the file
        bool reloaded;
        char const* user; // a user who must verify (with password "secret-<user>") afterwards, or ""
    };
    auto runTool = [](TempDir const& dir, std::vector<std::string> const& arguments) {
        WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
        VyrTest::ProcessResult const result = VyrTest::RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    };
    Row const rows[] = {
        {"nothing changed", [](TempDir const&) {}, true, false, "alice"},
        {"a change by the tool",
         [&](TempDir const& dir) {
             runTool(dir, {"server.ini", "-c", "bob", "secret-bob", "guest"});
         },
         true, true, "bob"},
        {"rewritten in place, same size", [](TempDir const& dir) { RenameAliceInPlace(dir.File("users.ini")); }, true,
         true, ""},
        // As a copy that keeps the times does: only the time of last change
        // tells.
        {"rewritten in place, same size, modification time set back",
         [](TempDir const& dir) {
             std::string const path = dir.File("users.ini");
             struct stat before = {};
             ASSERT_EQ(0, ::stat(path.c_str(), &before));
             RenameAliceInPlace(path);
             struct timespec const times[2] = {{0, UTIME_OMIT}, before.st_mtim};
             ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
         },
         true, true, ""},
        {"touched",
         [](TempDir const& dir) {
             struct timespec const times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
             ASSERT_EQ(0, ::utimensat(AT_FDCWD, dir.File("users.ini").c_str(), times, 0));
         },
         true, true, "alice"},
        {"removed", [](TempDir const& dir) { ASSERT_EQ(0, ::unlink(dir.File("users.ini").c_str())); }, false, false,
         "alice"},
        {"replaced by a file that does not load",
         [](TempDir const& dir) {
             WriteFile(dir.File("broken.ini"), "no section\n");
             ASSERT_EQ(0, ::rename(dir.File("broken.ini").c_str(), dir.File("users.ini").c_str()));
         },
         false, false, "alice"},
    };
    for (Row const& row : rows) {
        TempDir dir;
        std::string const path = dir.File("users.ini");
        {
            WriteFile(path, "");
            bool ok = false;
            CredentialStore empty(path, ok, DefaultSalt());
            ASSERT_EQ(ResultOk, empty.CreateUser("alice", "secret-alice", RoleAdmin));
        }
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok) << row.name;
        row.change(dir);
        for (int call = 0; call < 2; ++call) {
            bool reloaded = !row.reloaded;
            EXPECT_EQ(row.matches, store.ReloadIfChanged(reloaded)) << row.name << ", call " << call;
            // A second call finds nothing new: the file is the one loaded, or
            // the one that failed.
            EXPECT_EQ(call == 0 && row.reloaded, reloaded) << row.name << ", call " << call;
        }
        if (*row.user != '\0') {
            EXPECT_NE(RoleNone, store.VerifyUser(row.user, std::string("secret-") + row.user)) << row.name;
        } else {
            EXPECT_EQ(RoleNone, store.VerifyUser("alice", "secret-alice")) << row.name;
        }
    }
}

// A run of the tool that rewrites the file in place holds its write lock
// while it writes: a reload meanwhile reads nothing, keeps the users loaded
// before without a word, and the first one after the run loads the file.
TEST(CredentialStoreTest, ReloadIfChangedLeavesAFileAloneWhileAWriterHoldsItsLock)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    {
        bool ok = false;
        CredentialStore writer(path, ok, DefaultSalt());
        ASSERT_EQ(ResultOk, writer.CreateUser("alice", "secret-alice", RoleAdmin));
    }
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);

    auto run = std::make_unique<VyrTest::HeldLock>(path);
    ASSERT_TRUE(run->Held());
    RenameAliceInPlace(path);
    VyrTest::ChildOutcome const said = VyrTest::RunInChild([&] {
        bool reloaded = true;
        bool const matches = store.ReloadIfChanged(reloaded);
        return !matches && !reloaded && store.VerifyUser("alice", "secret-alice") == RoleAdmin ? 0 : 1;
    });
    EXPECT_EQ(0, said.status);
    EXPECT_EQ("", said.err);

    run.reset();
    bool reloaded = false;
    EXPECT_TRUE(store.ReloadIfChanged(reloaded));
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(RoleNone, store.VerifyUser("alice", "secret-alice"));
}

// What a server's store loads again is loaded as at construction: a section
// that is not a role does not stop later reloads, and a role section missing
// from the new file is there again, so every code stays right.
TEST(CredentialStoreTest, ReloadIfChangedLoadsAsConstructionDoes)
{
    struct Row
    {
        char const* name;
        char const* users; // the file's users before the change, each "section:user"
        std::function<void(TempDir const&)> change;
        std::function<void(CredentialStore&)> check;
    };
    auto runTool = [](TempDir const& dir, std::vector<std::string> const& arguments) {
        WriteFile(dir.File("server.ini"), "[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n");
        VyrTest::ProcessResult const result = VyrTest::RunProcess(VYR_TOOL_PATH, arguments, dir.Path());
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    };
    Row const rows[] = {
        {"a section that is not a role, then a deletion by the tool", "ADMIN:alice OPERATOR:bob LEGACY:old",
         [&](TempDir const& dir) {
             runTool(dir, {"server.ini", "-d", "bob"});
         },
         [](CredentialStore& store) {
             EXPECT_EQ(RoleNone, store.VerifyUser("bob", "secret-bob"));
             EXPECT_EQ(RoleAdmin, store.VerifyUser("alice", "secret-alice"));
             EXPECT_EQ(ResultUserExists, store.CreateUser("old", "secret-old", RoleGuest));
         }},
        {"a section that is not a role added by hand", "ADMIN:alice OPERATOR:bob",
         [](TempDir const& dir) {
             WriteFile(dir.File("users.ini"), ReadFile(dir.File("users.ini")) + "[OTHER]\r\nzed=ZZ\r\n");
         },
         [](CredentialStore& store) {
             EXPECT_EQ(RoleOperator, store.VerifyUser("bob", "secret-bob"));
             EXPECT_EQ(ResultOk, store.ChangeRole("zed", RoleGuest));
         }},
        {"[GUEST] removed by hand", "ADMIN:alice GUEST:guest",
         [](TempDir const& dir) { WriteFile(dir.File("users.ini"), "[ADMIN]\r\nalice=AAAA\r\n"); },
         [](CredentialStore& store) {
             EXPECT_EQ(ResultOk, store.CreateUser("erin", "secret-erin", RoleGuest));
             EXPECT_EQ(ResultOk, store.ChangeRole("alice", RoleGuest));
             EXPECT_EQ(RoleGuest, store.VerifyUser("erin", "secret-erin"));
         }},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string const path = dir.File("users.ini");
        {
            std::map<std::string, std::vector<std::string>> bySection;
            std::vector<std::string> order;
            std::string const users = row.users;
            for (std::size_t start = 0; start < users.size();) {
                std::size_t const end = std::min(users.find(' ', start), users.size());
                std::string const item = users.substr(start, end - start);
                std::string const section = item.substr(0, item.find(':'));
                if (bySection.count(section) == 0)
                    order.push_back(section);
                bySection[section].push_back(item.substr(item.find(':') + 1));
                start = end + 1;
            }
            WriteFile(path, "");
            bool ok = false;
            CredentialStore encoder(path, ok, DefaultSalt());
            std::string text;
            for (std::string const& section : order) {
                text += "[" + section + "]\r\n";
                for (std::string const& user : bySection[section])
                    text += user + "=" + encoder.EncodePassword(user, "secret-" + user) + "\r\n";
            }
            WriteFile(path, text);
        }
        bool ok = false;
        CredentialStore store(path, ok, DefaultSalt());
        ASSERT_TRUE(ok);
        // The file is seen as changed even within the file system's tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        row.change(dir);
        bool reloaded = false;
        ASSERT_TRUE(store.ReloadIfChanged(reloaded));
        ASSERT_TRUE(reloaded);
        row.check(store);
        // Reloading again after the store's own saves finds nothing new.
        ASSERT_TRUE(store.ReloadIfChanged(reloaded));
        EXPECT_FALSE(reloaded);
    }
}
