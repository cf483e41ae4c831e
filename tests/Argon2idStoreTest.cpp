// The Argon2id form of a stored password: known answers made by the argon2
// command, files that mix both forms with values edited by hand to look
// almost right, the move of users from one form to the other, and values
// that the store wrote, computed again by the argon2 and openssl commands.

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/PasswordEncoding.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace Vyr::Auth;
using VyrTest::ReadFile;
using VyrTest::StoredValue;
using VyrTest::TempDir;
using VyrTest::WriteFile;

namespace {

char const kDefaultPepper[] = "q7m2x9k4t1";

bool BuiltWithDefaultPepper()
{
    return std::string(VYR_TEST_ENCODING_PEPPER) == kDefaultPepper;
}

// The cheapest limits, for tests where the limits themselves do not matter.
constexpr Argon2idLimits kCheap = {1, 8};

// Made by tests/argon2id_vectors.py with Python's hmac and the argon2
// command, not with the code under test, for the default pepper.
struct Argon2idVector
{
    char const* name;
    char const* password;
    char const* value;
} const kArgon2idVectors[] = {
    {"interactive limits, a salt of 16 bytes", "alice-pass1",
     "$argon2id$v=19$m=65536,t=2,p=1$VnlyT3BjVWFBdXRoLTE2Yg$2wGRnPMZNEjm5F+2Jfg2+3cb9vkG6i16wdQe0AYdgKM"},
    {"the least limits", "Secret99",
     "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$e7zy0QShTxAuM/4p6iV2cHC9e88x7rZdqEu+vmGXdBU"},
    {"three passes over 64 KiB", "0123456789abcdefghijklmnopqrst",
     "$argon2id$v=19$m=64,t=3,p=1$YS1sb25nZXItc2FsdC1vZi0zMi1ieXRlcy1oZXJlISE$"
     "TgiuOdLcTVPDTKm/KX1ux5U9n/oth6OWyLoclOJQbP4"},
    {"an empty password, which only a hand-edited file can hold", "",
     "$argon2id$v=19$m=16,t=1,p=1$ZW1wdHlwYXNz$+KsfYblZFtxrbXoBxvVR8ospspK+TGMPskZc6Ozeh7A"},
    {"bytes above 127, '=' and ';'", "p\xc3\xa4ss=w;rd",
     "$argon2id$v=19$m=8,t=1,p=1$dW1sYXV0c2FsdA$dd9pw+aKYNRYkf86bdlWFLYxLT2wvlNoMEamIhi4HQQ"},
    {"parallelism 2, which the tool never writes", "operator-pass",
     "$argon2id$v=19$m=16,t=1,p=2$dHdvbGFuZXM$LeQTL+ZK6aiL5ILmSaOdJVfuHVbAszfu0dp14/A75XE"},
};

// The value of "the least limits" above: "Secret99" under the default pepper.
std::string const kSecret99 = kArgon2idVectors[1].value;

char const* const kSections[] = {"ADMIN", "OPERATOR", "GUEST"};

// A credentials file of users in the three role sections, CR LF line ends,
// as a save writes it.
struct StoredUser
{
    std::string name;
    Role role;
    std::string value;
};

std::string Document(std::vector<StoredUser> const& users)
{
    std::string text;
    for (Role role = RoleAdmin; role <= RoleGuest; ++role) {
        text += std::string(role > RoleAdmin ? "\r\n" : "") + "[" + kSections[role] + "]\r\n";
        for (StoredUser const& user : users) {
            if (user.role == role)
                text += user.name + "=" + user.value + "\r\n";
        }
    }
    return text;
}

// Whether `value` is an Argon2id string as the store writes it, with these
// limits: a salt of 16 bytes and a hash of 32, in base64 without padding.
::testing::AssertionResult IsStoredArgon2id(std::string const& value, Argon2idLimits limits)
{
    std::string const head =
        "$argon2id$v=19$m=" + std::to_string(limits.memoryKiB) + ",t=" + std::to_string(limits.passes) + ",p=1$";
    auto const isBase64 = [](std::string const& text) {
        return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
               std::string::npos;
    };
    if (value.compare(0, head.size(), head) != 0 || value.size() != head.size() + 22 + 1 + 43 ||
        value[head.size() + 22] != '$' || !isBase64(value.substr(head.size(), 22)) ||
        !isBase64(value.substr(head.size() + 23)))
        return ::testing::AssertionFailure() << "not an Argon2id string with " << head << ": " << value;
    return ::testing::AssertionSuccess();
}

// The legacy encoding of this build, under the default salt.
std::string Legacy(std::string const& userName, std::string const& password)
{
    return Internal::Encode(userName, password, DefaultSalt(), VYR_TEST_ENCODING_PEPPER);
}

TEST(Argon2idStoreTest, KnownAnswersVerifyAndNothingElseDoes)
{
    if (!BuiltWithDefaultPepper())
        GTEST_SKIP() << "the known answers hold for ENCODING_PEPPER=" << kDefaultPepper;
    // Each vector as a user of its own, in the three roles in turn, and the
    // cheap ones once more with one byte changed: of the hash, of the salt,
    // of the memory and of the passes. The vectors at the interactive limits
    // stand in a file of their own: a file that holds one makes every refusal
    // cost a check at those limits.
    struct Changed
    {
        std::string userName;
        std::string value;
        char const* password; // the vector's
    };
    std::vector<StoredUser> users;
    std::vector<StoredUser> interactiveUsers;
    std::vector<Changed> changed;
    for (std::size_t i = 0; i < std::size(kArgon2idVectors); ++i) {
        std::string const value = kArgon2idVectors[i].value;
        if (value.find("m=65536") != std::string::npos) {
            interactiveUsers.push_back({"user" + std::to_string(i), static_cast<Role>(i % 3), value});
            continue; // a check at the interactive limits costs tens of milliseconds
        }
        users.push_back({"user" + std::to_string(i), static_cast<Role>(i % 3), value});
        std::size_t const salt = value.find('$', value.find("p=")) + 1;
        std::size_t const hash = value.rfind('$') + 1;
        std::string edits[] = {value, value, value, value};
        edits[0][hash] = edits[0][hash] == 'A' ? 'B' : 'A';
        edits[1][salt] = edits[1][salt] == 'A' ? 'B' : 'A';
        edits[2].replace(value.find("m="), 2, "m=1");
        edits[3].replace(value.find("t="), 2, "t=1");
        for (std::string const& edit : edits) {
            changed.push_back({"changed" + std::to_string(changed.size()), edit, kArgon2idVectors[i].password});
            users.push_back({changed.back().userName, RoleOperator, edit});
        }
    }
    TempDir dir;
    WriteFile(dir.File("users.ini"), Document(users));
    WriteFile(dir.File("interactive.ini"), Document(interactiveUsers));
    bool ok = false;
    CredentialStore store(dir.File("users.ini"), ok, DefaultSalt());
    ASSERT_TRUE(ok);
    CredentialStore interactiveStore(dir.File("interactive.ini"), ok, DefaultSalt());
    ASSERT_TRUE(ok);

    for (std::size_t i = 0; i < std::size(kArgon2idVectors); ++i) {
        Argon2idVector const& row = kArgon2idVectors[i];
        std::string const user = "user" + std::to_string(i);
        if (std::string(row.value).find("m=65536") != std::string::npos) {
            EXPECT_EQ(interactiveStore.VerifyUser(user, row.password), static_cast<Role>(i % 3)) << row.name;
            EXPECT_TRUE(interactiveStore.UsesArgon2id(user)) << row.name;
            continue;
        }
        EXPECT_EQ(store.VerifyUser(user, row.password), static_cast<Role>(i % 3)) << row.name;
        EXPECT_TRUE(store.UsesArgon2id(user)) << row.name;
        EXPECT_EQ(store.VerifyUser(user, std::string(row.password) + "x"), RoleNone) << row.name;
        std::string oneBitOff = row.password;
        if (!oneBitOff.empty()) {
            oneBitOff.back() = static_cast<char>(oneBitOff.back() ^ 1);
            EXPECT_EQ(store.VerifyUser(user, oneBitOff), RoleNone) << row.name;
        }
    }
    for (Changed const& user : changed)
        EXPECT_EQ(store.VerifyUser(user.userName, user.password), RoleNone) << user.value;
}

// Legacy and Argon2id users in every role, and values edited by hand that
// look almost like one of the two forms: only the two right values verify,
// and a save keeps every value byte for byte.
TEST(Argon2idStoreTest, MixedFileWithValuesThatLookAlmostRight)
{
    if (!BuiltWithDefaultPepper())
        GTEST_SKIP() << "the Argon2id values hold for ENCODING_PEPPER=" << kDefaultPepper;
    std::string const legacy = Legacy("lena", "Secret99");
    std::string lowerCase = legacy;
    for (char& letter : lowerCase)
        letter = static_cast<char>(letter - 'A' + 'a');
    std::string argon2idUpper = kSecret99;
    argon2idUpper.replace(1, 8, "Argon2id");
    struct Row
    {
        char const* name;
        std::string userName;
        Role section;
        std::string value;
        Role expected; // for the password Secret99
    } const rows[] = {
        {"legacy", "lena", RoleAdmin, legacy, RoleAdmin},
        {"Argon2id", "ada", RoleGuest, kSecret99, RoleGuest},
        {"legacy, 31 letters", "lena31", RoleOperator, legacy.substr(0, 31), RoleNone},
        {"legacy, 33 letters", "lena33", RoleOperator, legacy + "A", RoleNone},
        {"legacy in lower case", "lenalc", RoleGuest, lowerCase, RoleNone},
        {"legacy of another user", "lena2", RoleAdmin, legacy, RoleNone},
        {"Argon2id, hash cut short", "cut", RoleOperator, kSecret99.substr(0, kSecret99.size() - 10), RoleNone},
        {"Argon2id, hash cut off", "nohash", RoleOperator, kSecret99.substr(0, kSecret99.rfind('$') + 1), RoleNone},
        {"the prefix alone", "prefix", RoleOperator, "$argon2id$", RoleNone},
        {"Argon2id, one '=' more", "padded", RoleAdmin, kSecret99 + "=", RoleNone},
        {"Argon2id, a blank before", "blank1", RoleGuest, " " + kSecret99, RoleNone},
        {"Argon2id, a blank after", "blank2", RoleGuest, kSecret99 + " ", RoleNone},
        {"Argon2id, capital A", "upper", RoleAdmin, argon2idUpper, RoleNone},
        {"Argon2i of the right input", "argon2i", RoleOperator,
         "$argon2i$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$Tdu7QIPcPgUr9IRqYkzIQfU7Vt9MfdDfv+ZaoHJutJw", RoleNone},
        {"Argon2d of the right input", "argon2d", RoleGuest,
         "$argon2d$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$KutfjJbXIn9lLMCqJFB7Vg/SdJ6graKLyNBCEL+Li4U", RoleNone},
        {"Argon2id without the pepper step", "nopepper", RoleAdmin,
         "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$Y3tRt/aUV0p6q06MX0GpsTfes0JrMFR0h6ZXVWa7VNk", RoleNone},
        {"Argon2id under another pepper", "otherpepper", RoleAdmin,
         "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$shSkrzS8F1cngSJx8ZXS3JHOLTKowdOA302VUTY76R8", RoleNone},
        {"Argon2id of version 0x10", "version16", RoleOperator,
         "$argon2id$v=16$m=8,t=1,p=1$c2FsdHNhbHQ$q4YBNAbJgLEYQFz/+faYQYdbUILJJz8TdcjYqq2OgCc", RoleNone},
        {"empty", "empty", RoleGuest, "", RoleNone},
    };
    std::vector<StoredUser> users;
    for (Row const& row : rows)
        users.push_back({row.userName, row.section, row.value});
    TempDir dir;
    std::string const path = dir.File("users.ini");
    std::string const text = Document(users);
    WriteFile(path, text);
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    for (Row const& row : rows) {
        EXPECT_EQ(store.VerifyUser(row.userName, "Secret99"), row.expected) << row.name;
        EXPECT_EQ(store.UsesArgon2id(row.userName), row.value.rfind("$argon2id$", 0) == 0) << row.name;
    }
    // The values stay as they are through a save, whatever they look like.
    ASSERT_EQ(store.ChangeRole("lena", RoleAdmin), ResultOk);
    EXPECT_EQ(ReadFile(path), text);

    // A NUL byte cannot stand in a file, but a value with one must not
    // verify by the part before it.
    EXPECT_TRUE(Internal::VerifyArgon2id(kSecret99, "Secret99", kDefaultPepper));
    EXPECT_FALSE(Internal::VerifyArgon2id(kSecret99 + std::string(1, '\0') + "x", "Secret99", kDefaultPepper));
}

// Existing users keep their values and their logins; every new password
// takes the chosen form, which neither the user name nor the salt enters.
TEST(Argon2idStoreTest, NewPasswordsTakeTheChosenFormAndStoredOnesKeepWorking)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    std::vector<StoredUser> users = {{"alice", RoleAdmin, Legacy("alice", "Alices-pass")},
                                     {"bob", RoleOperator, Legacy("bob", "Bobs-pass")},
                                     {"guest", RoleGuest, Legacy("guest", "Guests-pass")}};
    WriteFile(path, Document(users));
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, kCheap));

    ASSERT_EQ(store.ChangePassword("bob", "Bobs-new-pass"), ResultOk);
    ASSERT_EQ(store.CreateUser("erin", "Erins-pass", RoleGuest), ResultOk);
    ASSERT_EQ(store.CreateUser("fred", "Erins-pass", RoleGuest), ResultOk);
    std::string const text = ReadFile(path);
    users[1].value = StoredValue(text, "bob");
    users.push_back({"erin", RoleGuest, StoredValue(text, "erin")});
    users.push_back({"fred", RoleGuest, StoredValue(text, "fred")});
    // Only bob's value changed; the new users stand at the end of their role.
    EXPECT_EQ(text, Document(users));
    EXPECT_TRUE(IsStoredArgon2id(users[1].value, kCheap));
    EXPECT_TRUE(IsStoredArgon2id(users[3].value, kCheap));
    EXPECT_NE(users[3].value, users[4].value) << "each value has a salt of its own";

    // A store that reads the file, as a server does, needs no setting.
    CredentialStore server(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    struct
    {
        char const* userName;
        char const* password;
        Role role;
    } const logins[] = {
        {"alice", "Alices-pass", RoleAdmin}, {"bob", "Bobs-new-pass", RoleOperator}, {"bob", "Bobs-pass", RoleNone},
        {"erin", "Erins-pass", RoleGuest},   {"fred", "Erins-pass", RoleGuest},      {"erin", "Erins-pas", RoleNone},
        {"guest", "Guests-pass", RoleGuest}, {"nobody", "Erins-pass", RoleNone},
    };
    for (auto const& login : logins)
        EXPECT_EQ(server.VerifyUser(login.userName, login.password), login.role)
            << login.userName << " " << login.password;
    EXPECT_TRUE(server.UsesArgon2id("bob"));
    EXPECT_FALSE(server.UsesArgon2id("alice"));
    EXPECT_FALSE(server.UsesArgon2id("nobody"));

    // Another salt leaves Argon2id users alone; a renamed Argon2id user keeps
    // its password, a renamed legacy user does not.
    server.SetSalt("Xy12ab");
    EXPECT_EQ(server.VerifyUser("erin", "Erins-pass"), RoleGuest);
    EXPECT_EQ(server.VerifyUser("alice", "Alices-pass"), RoleNone);
    server.SetSalt(DefaultSalt());
    ASSERT_EQ(server.RenameUser("bob", "robert"), ResultOk);
    ASSERT_EQ(server.RenameUser("alice", "alicia"), ResultOk);
    EXPECT_EQ(server.VerifyUser("robert", "Bobs-new-pass"), RoleOperator);
    EXPECT_EQ(server.VerifyUser("alicia", "Alices-pass"), RoleNone);

    // Back to the legacy form: the next change stores 32 letters again. (The
    // first store no longer has the file that the renames saved.)
    CredentialStore again(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(again.SetPasswordEncoding(PasswordEncoding::Argon2id, kCheap));
    ASSERT_TRUE(again.SetPasswordEncoding(PasswordEncoding::Legacy));
    ASSERT_EQ(again.ChangePassword("erin", "Erins-pass"), ResultOk);
    EXPECT_EQ(StoredValue(ReadFile(path), "erin"), Legacy("erin", "Erins-pass"));
}

// The limits go into each new value; limits outside libsodium's range are
// refused and leave the previous choice in force.
TEST(Argon2idStoreTest, LimitsOfNewValues)
{
    struct
    {
        char const* name;
        Argon2idLimits limits;
        bool valid;
    } const rows[] = {
        {"no pass", {0, 8}, false},
        {"7 KiB", {1, 7}, false},
        {"the least", {1, 8}, true},
        {"the most", {4294967295u, 4294967295u}, true},
        {"interactive", kArgon2idInteractiveLimits, true},
    };
    for (auto const& row : rows)
        EXPECT_EQ(AreValidArgon2idLimits(row.limits), row.valid) << row.name;

    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, {3, 16}));
    EXPECT_FALSE(store.SetPasswordEncoding(PasswordEncoding::Legacy, {0, 8}));
    EXPECT_FALSE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, {1, 7}));
    ASSERT_EQ(store.CreateUser("erin", "Erins-pass", RoleGuest), ResultOk);
    EXPECT_TRUE(IsStoredArgon2id(StoredValue(ReadFile(path), "erin"), {3, 16}));

    // The default: libsodium's interactive limits, 2 passes over 64 MiB.
    ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id));
    ASSERT_EQ(store.ChangePassword("erin", "Erins-pass"), ResultOk);
    std::string const value = StoredValue(ReadFile(path), "erin");
    EXPECT_TRUE(IsStoredArgon2id(value, {2, 65536}));
    EXPECT_EQ(store.VerifyUser("erin", "Erins-pass"), RoleGuest);
}

// The full path of `name` in PATH, or nothing.
std::optional<std::string> FindProgram(char const* name)
{
    char const* path = std::getenv("PATH");
    std::string const directories = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t const end = directories.find(':', start);
        std::string const candidate = directories.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return std::nullopt;
        start = end + 1;
    }
}

// Runs `program` with `input` as its standard input; its standard output.
std::string RunWithInput(std::string const& program, std::vector<std::string> const& arguments,
                         std::string const& input)
{
    TempDir dir;
    WriteFile(dir.File("input"), input);
    VyrTest::ProcessResult const result = VyrTest::RunProcess(program, arguments, dir.Path(), [] {
        int const fd = ::open("input", O_RDONLY);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0)
            ::_exit(126);
    });
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.err;
    return result.out;
}

// Standard base64 without padding, as the Argon2id string writes it.
std::string DecodeBase64(std::string const& text)
{
    static std::string const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char const letter : text) {
        bits = (bits << 6) | static_cast<unsigned>(alphabet.find(letter));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

// A value that the store wrote is what the documented derivation gives when
// other programs compute it: openssl for the HMAC under the build's pepper,
// the argon2 command for Argon2id with the salt and limits of the value.
TEST(Argon2idStoreTest, StoredValueIsWhatTheArgon2AndOpensslCommandsCompute)
{
    std::optional<std::string> const argon2 = FindProgram("argon2");
    std::optional<std::string> const openssl = FindProgram("openssl");
    if (!argon2 || !openssl)
        GTEST_SKIP() << "needs the argon2 and openssl commands (apt-get install argon2 openssl)";
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    std::string const password = "p\xc3\xa4ss=w;rd 30 bytes long....";
    ASSERT_EQ(store.CreateUser("erin", password, RoleGuest), ResultOk);
    for (Argon2idLimits const limits : {Argon2idLimits{2, 32}, kArgon2idInteractiveLimits}) {
        ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, limits));
        // A salt is an argument of the argon2 command, which cannot hold a
        // NUL byte: a new value is made until its salt has none.
        std::string value;
        std::string salt;
        for (int attempt = 0; attempt < 20 && (salt.empty() || salt.find('\0') != std::string::npos); ++attempt) {
            ASSERT_EQ(store.ChangePassword("erin", password), ResultOk);
            value = StoredValue(ReadFile(path), "erin");
            ASSERT_TRUE(IsStoredArgon2id(value, limits));
            std::size_t const saltStart = value.find('$', value.find("p=1")) + 1;
            salt = DecodeBase64(value.substr(saltStart, 22));
        }
        ASSERT_EQ(salt.size(), 16u);
        ASSERT_EQ(salt.find('\0'), std::string::npos);

        std::string const mac =
            RunWithInput(*openssl, {"dgst", "-sha256", "-hmac", VYR_TEST_ENCODING_PEPPER}, password);
        std::string const hex = mac.substr(mac.rfind(' ') + 1, 64);
        ASSERT_EQ(hex, Internal::PepperedPassword(password, VYR_TEST_ENCODING_PEPPER)) << mac;
        std::string const expected = RunWithInput(*argon2,
                                                  {salt, "-id", "-t", std::to_string(limits.passes), "-k",
                                                   std::to_string(limits.memoryKiB), "-p", "1", "-l", "32", "-e"},
                                                  hex);
        EXPECT_EQ(value + "\n", expected);
    }
}

} // namespace

namespace {

// The page faults of the calling thread so far.
long ThreadPageFaults()
{
    struct rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return usage.ru_minflt;
}

} // namespace

// A refusal costs the same whatever its reason. What an Argon2id check costs
// shows in the memory it fills, 64 MiB here, which the thread's page faults
// count whatever else the machine is doing: an unknown user, a locked user
// and a value that can verify nothing fill as much as a wrong password does,
// in a login check and in a user's own change of password.
TEST(Argon2idStoreTest, RefusalsCostWhatAWrongPasswordCosts)
{
    Argon2idLimits const limits = {1, 65536};
    constexpr long kPages = 65536 / 4;
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, limits));
    ASSERT_EQ(ResultOk, store.CreateUser("ada", "ada-pass", RoleAdmin));
    ASSERT_EQ(ResultOk, store.CreateUser("lia", "lia-pass", RoleAdmin));
    ASSERT_EQ(ResultOk, store.LockUser("lia"));
    WriteFile(path, ReadFile(path) +
                        "[GUEST]\r\nshort=ABCDEFGHIJKLMNOPABCDEFGHIJKLMNO\r\ncut=$argon2id$v=19$m=65536\r\n"
                        "empty=\r\nlockedshort=!ABCDEFGHIJKLMNOPABCDEFGHIJKLMNO\r\n");
    ASSERT_TRUE(store.Reload());

    struct Row
    {
        char const* name;
        char const* userName;
        char const* password;
    } const rows[] = {
        {"a wrong password", "ada", "ada-pass."},
        {"an unknown user", "nobody", "ada-pass"},
        {"an empty user name", "", "ada-pass"},
        {"31 letters", "short", "ada-pass"},
        {"an Argon2id value cut short", "cut", "ada-pass"},
        {"an empty value", "empty", "ada-pass"},
        {"a locked user, right password", "lia", "lia-pass"},
        {"a locked user, wrong password", "lia", "lia-pass."},
        {"a locked value of 31 letters", "lockedshort", "ada-pass"},
    };
    for (Row const& row : rows) {
        long const before = ThreadPageFaults();
        EXPECT_EQ(RoleNone, store.VerifyUser(row.userName, row.password)) << row.name;
        long const faults = ThreadPageFaults() - before;
        EXPECT_GE(faults, kPages / 2) << row.name;
    }
    EXPECT_EQ(RoleAdmin, store.VerifyUser("ada", "ada-pass"));
    // The same refusals of a user's own change of password.
    std::string const text = ReadFile(path);
    for (Row const& row : rows) {
        long const before = ThreadPageFaults();
        EXPECT_EQ(ResultWrongLogin, store.ChangeOwnPassword(row.userName, row.password, "New-pass-99")) << row.name;
        long const faults = ThreadPageFaults() - before;
        EXPECT_GE(faults, kPages / 2) << row.name;
    }
    EXPECT_EQ(ReadFile(path), text);

    // The value that unknown users are checked against: well formed, with
    // the chosen limits, verifying nothing, new each time.
    std::string const dummy = Internal::DummyArgon2idValue({3, 4096});
    EXPECT_EQ(0u, dummy.rfind("$argon2id$v=19$m=4096,t=3,p=1$", 0)) << dummy;
    EXPECT_TRUE(Internal::IsWellFormedArgon2idValue(dummy)) << dummy;
    EXPECT_FALSE(Internal::VerifyArgon2id(dummy, "", kDefaultPepper));
    EXPECT_NE(dummy, Internal::DummyArgon2idValue({3, 4096}));
    for (char const* value : {"$argon2id$", "$argon2id$v=19$m=65536", "", "$Argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$x"})
        EXPECT_FALSE(Internal::IsWellFormedArgon2idValue(value)) << value;
}

// While users move from one form to the other, a refusal costs one check in
// each form that the file holds or that new passwords take, the Argon2id one
// at the costliest limits in use: an unknown user, a user not moved yet and a
// user moved under cheaper limits all fill the memory of the costliest
// value. A right password costs its own form alone. A file whose values ask
// for more memory than the configured limits or 64 MiB gets checks that ask
// for no more and make up with passes.
TEST(Argon2idStoreTest, RefusalsCostTheCostliestFormInUse)
{
    constexpr Argon2idLimits kSmall = {1, 4096};
    constexpr Argon2idLimits kLarge = {1, 16384};
    constexpr long kLargePages = 16384 / 4;
    constexpr long kCappedPages = 65536 / 4; // 256 MiB asked, 64 MiB given
    std::string ada;
    std::string amy;
    ASSERT_TRUE(Internal::EncodeArgon2id("ada-pass", VYR_TEST_ENCODING_PEPPER, kLarge, ada));
    ASSERT_TRUE(Internal::EncodeArgon2id("amy-pass", VYR_TEST_ENCODING_PEPPER, kSmall, amy));
    std::vector<StoredUser> const legacyUsers = {
        {"lena", RoleAdmin, Legacy("lena", "lena-pass")},
        {"lou", RoleGuest, "!" + Legacy("lou", "lou-pass")},
        {"bad", RoleOperator, "ABCDEFGHIJKLMNOP"},
    };
    std::vector<StoredUser> mixedUsers = legacyUsers;
    mixedUsers.push_back({"ada", RoleOperator, ada});
    mixedUsers.push_back({"amy", RoleGuest, amy});
    std::vector<StoredUser> hugeUsers = legacyUsers;
    hugeUsers.push_back({"big", RoleGuest, Internal::DummyArgon2idValue({1, 262144})});
    TempDir dir;
    std::string const mixed = dir.File("mixed.ini");
    std::string const legacy = dir.File("legacy.ini");
    std::string const huge = dir.File("huge.ini");
    WriteFile(mixed, Document(mixedUsers));
    WriteFile(legacy, Document(legacyUsers));
    WriteFile(huge, Document(hugeUsers));

    PasswordEncoding const kLegacyForm = PasswordEncoding::Legacy;
    PasswordEncoding const kArgon2idForm = PasswordEncoding::Argon2id;
    struct Row
    {
        char const* name;
        std::string const& path;
        PasswordEncoding encoding;
        Argon2idLimits limits;
        char const* userName;
        char const* password;
        Role expected;
        long leastPages;
        long mostPages;
    } const rows[] = {
        {"moving over: unknown user", mixed, kLegacyForm, kSmall, "nobody", "lena-pass", RoleNone, kLargePages / 2,
         kLargePages * 3 / 2},
        {"moving over: legacy, wrong password", mixed, kLegacyForm, kSmall, "lena", "lena-pass.", RoleNone,
         kLargePages / 2, kLargePages * 3 / 2},
        {"moving over: legacy, locked", mixed, kLegacyForm, kSmall, "lou", "lou-pass", RoleNone, kLargePages / 2,
         kLargePages * 3 / 2},
        {"moving over: invalid value", mixed, kLegacyForm, kSmall, "bad", "lena-pass", RoleNone, kLargePages / 2,
         kLargePages * 3 / 2},
        {"moving over: Argon2id, wrong password", mixed, kLegacyForm, kSmall, "ada", "ada-pass.", RoleNone,
         kLargePages / 2, kLargePages * 3 / 2},
        {"moving over: cheaper Argon2id, wrong password", mixed, kLegacyForm, kSmall, "amy", "amy-pass.", RoleNone,
         kLargePages / 2, kLargePages * 3 / 2},
        {"moving over: legacy, right password", mixed, kLegacyForm, kSmall, "lena", "lena-pass", RoleAdmin, 0,
         kLargePages / 4},
        {"moving over: cheaper Argon2id, right password", mixed, kLegacyForm, kSmall, "amy", "amy-pass", RoleGuest, 0,
         kLargePages / 2},
        {"Argon2id chosen, costlier values: unknown user", mixed, kArgon2idForm, kSmall, "nobody", "ada-pass", RoleNone,
         kLargePages / 2, kLargePages * 3 / 2},
        {"Argon2id chosen, costlier values: legacy, wrong password", mixed, kArgon2idForm, kSmall, "lena", "lena-pass.",
         RoleNone, kLargePages / 2, kLargePages * 3 / 2},
        {"legacy alone: unknown user", legacy, kLegacyForm, kLarge, "nobody", "lena-pass", RoleNone, 0,
         kLargePages / 16},
        {"legacy alone: wrong password", legacy, kLegacyForm, kLarge, "lena", "lena-pass.", RoleNone, 0,
         kLargePages / 16},
        {"legacy file, Argon2id chosen: unknown user", legacy, kArgon2idForm, kLarge, "nobody", "lena-pass", RoleNone,
         kLargePages / 2, kLargePages * 3 / 2},
        {"legacy file, Argon2id chosen: wrong password", legacy, kArgon2idForm, kLarge, "lena", "lena-pass.", RoleNone,
         kLargePages / 2, kLargePages * 3 / 2},
        {"a value that asks for 256 MiB: unknown user", huge, kLegacyForm, kArgon2idInteractiveLimits, "nobody",
         "lena-pass", RoleNone, kCappedPages / 2, kCappedPages * 3 / 2},
    };
    for (Row const& row : rows) {
        bool ok = false;
        CredentialStore store(row.path, ok, DefaultSalt());
        ASSERT_TRUE(ok) << row.name;
        ASSERT_TRUE(store.SetPasswordEncoding(row.encoding, row.limits)) << row.name;
        long const before = ThreadPageFaults();
        EXPECT_EQ(row.expected, store.VerifyUser(row.userName, row.password)) << row.name;
        long const faults = ThreadPageFaults() - before;
        EXPECT_GE(faults, row.leastPages) << row.name;
        EXPECT_LE(faults, row.mostPages) << row.name;
    }
}

// The limits that a refusal's check takes from the values of a file: read
// from the value's head, and none from a head that libsodium would not read
// or with numbers outside the limits.
TEST(Argon2idStoreTest, LimitsReadFromAValue)
{
    struct Row
    {
        char const* value;
        bool read;
        Argon2idLimits limits;
    } const rows[] = {
        {"$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$e7zy0QShTxAuM", true, {2, 65536}},
        {"$argon2id$m=8,t=3,p=1$c2FsdHNhbHQ$e7zy0QShTxAuM", true, {3, 8}},
        {"$argon2id$v=19$m=4294967295,t=4294967295,p=1$", true, {4294967295u, 4294967295u}},
        {"$argon2id$v=19$m=4294967296,t=1,p=1$", false, {}},
        {"$argon2id$v=19$m=99999999999999999999999,t=1,p=1$", false, {}},
        {"$argon2id$v=19$m=7,t=1,p=1$", false, {}},
        {"$argon2id$v=19$m=8,t=0,p=1$", false, {}},
        {"$argon2id$v=19$m=,t=1,p=1$", false, {}},
        {"$argon2id$v=19m=8,t=1,p=1$", false, {}},
        {"$argon2id$v=19$t=1,m=8,p=1$", false, {}},
        {"$argon2i$v=19$m=8,t=1,p=1$", false, {}},
        {"!$argon2id$v=19$m=8,t=1,p=1$", false, {}},
    };
    for (Row const& row : rows) {
        Argon2idLimits limits = {0, 0};
        EXPECT_EQ(row.read, Internal::ReadArgon2idLimits(row.value, limits)) << row.value;
        EXPECT_EQ(row.read ? row.limits.passes : 0u, limits.passes) << row.value;
        EXPECT_EQ(row.read ? row.limits.memoryKiB : 0u, limits.memoryKiB) << row.value;
    }
}
