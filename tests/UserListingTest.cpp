// The listing read without the document (UserListing) against the store's listing
// (construction, then CredentialStore::ListUsers): for every text both must
// load or refuse alike with the same diagnostics, and a loaded file must give
// the same code, the same users in the same order and, for code 6, the same
// first section that is not a role.
#include "auth/UserListing.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Vyr::Auth::CredentialStore;
using Vyr::Auth::Role;
using Vyr::Auth::UserInfo;
using Vyr::Auth::UserListing;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// What a listing says, in one comparable text.
struct Outcome
{
    bool loaded = false;
    std::string errors; // standard error of the load
    int code = -1;
    std::string users;    // "<name>/<role>" lines
    std::string notARole; // the first section that is not a role

    bool operator==(Outcome const& other) const
    {
        return loaded == other.loaded && errors == other.errors && code == other.code && users == other.users &&
               notARole == other.notARole;
    }
};

std::ostream& operator<<(std::ostream& out, Outcome const& outcome)
{
    return out << "loaded " << outcome.loaded << ", code " << outcome.code << ", not a role [" << outcome.notARole
               << "]\nerrors:\n"
               << outcome.errors << "users:\n"
               << outcome.users;
}

std::string UserLine(std::string_view name, Role role)
{
    return std::string(name) + "/" + std::to_string(role) + "\n";
}

Vyr::FileLocation Locate(std::string const& path)
{
    Vyr::FileLocation location;
    Vyr::FileProblem problem;
    EXPECT_TRUE(Vyr::FileLocation::Resolve(path, location, problem)) << path;
    return location;
}

Outcome FromStore(std::string const& path)
{
    Outcome outcome;
    testing::internal::CaptureStderr();
    CredentialStore store(Locate(path), Vyr::FileIdentity(), outcome.loaded, "salt");
    outcome.errors = testing::internal::GetCapturedStderr();
    if (!outcome.loaded)
        return outcome;
    std::vector<UserInfo> users;
    outcome.code = store.ListUsers(users);
    if (outcome.code == Vyr::Auth::ResultOk) {
        for (UserInfo const& user : users)
            outcome.users += UserLine(user.userName, user.role);
    }
    for (std::string const& section : store.SectionNames()) {
        if (Vyr::Auth::SectionRole(section) == Vyr::Auth::RoleNone) {
            outcome.notARole = section;
            break;
        }
    }
    return outcome;
}

// `readWhole` tells, for a loaded file, whether the pass over the whole text
// took it (true) or the stream reader did.
Outcome InOnePass(std::string const& path, bool* readWhole = nullptr)
{
    Outcome outcome;
    UserListing listing;
    testing::internal::CaptureStderr();
    outcome.loaded = listing.Read(Locate(path), Vyr::FileIdentity());
    outcome.errors = testing::internal::GetCapturedStderr();
    if (readWhole != nullptr)
        *readWhole = outcome.loaded && listing.ReadInBlocks();
    if (!outcome.loaded)
        return outcome;
    outcome.code = listing.Code();
    if (outcome.code == Vyr::Auth::ResultOk) {
        EXPECT_TRUE(listing.ForEachUser([&outcome](std::string_view name, Role role) {
            outcome.users += UserLine(name, role);
        })) << path;
    }
    outcome.notARole = listing.SectionThatIsNotARole();
    return outcome;
}

// Many users in repeated role sections, so that the tables of names grow
// several times; `repeat` adds the first one again at the end.
std::string ManyUsers(bool repeat)
{
    std::string text;
    for (char const* header : {"[GUEST]\r\n", "[ADMIN]\n", "[OPERATOR]\r", "[GUEST]\r\n"}) {
        text += header;
        for (int user = 0; user < 500; ++user)
            text += header[1] + std::to_string(text.size()) + "=v\r\n";
    }
    return repeat ? text + "G9=v\r\n" : text;
}

// Every file that loads without a diagnostic is taken by the pass over the
// whole text; every other by the stream reader, which prints it.
TEST(UserListingTest, ListsAsTheStoreDoes)
{
    std::string const nul(1, '\0');
    struct Row
    {
        char const* name;
        std::string text;
    };
    Row const rows[] = {
        {"empty file", ""},
        {"role sections missing", "[OPERATOR]\r\nop=x\r\n"},
        {"empty sections", "[GUEST]\r\n[ADMIN]\r\n"},
        {"roles out of order", "[GUEST]\r\ng1=x\r\n[ADMIN]\r\na1=x\r\n[OPERATOR]\r\no1=x\r\n"},
        {"repeated section", "[ADMIN]\r\na1=x\r\n[GUEST]\r\ng1=x\r\n[ADMIN]\r\na2=x\r\n[GUEST]\r\ng2=x\r\n"},
        {"same name in two roles", "[ADMIN]\r\nboth=x\r\n[GUEST]\r\nboth=y\r\n"},
        {"duplicate key", "[ADMIN]\r\na1=x\r\na2=x\r\na1=y\r\n"},
        {"duplicate key across a repeated section", "[ADMIN]\r\na1=x\r\n[GUEST]\r\n[ADMIN]\r\na1=y\r\n"},
        {"duplicate key in a section that is not a role", "[ADMIN]\r\na=x\r\n[X]\r\nk=1\r\nk=2\r\n"},
        {"not a role after the users", "[ADMIN]\r\na1=x\r\n[OTHER]\r\nk=v\r\n[GUEST]\r\ng=x\r\n"},
        {"not a role before the users", "[OTHER]\r\n[ADMIN]\r\na1=x\r\n[SECOND]\r\n"},
        {"not a role, then an invalid line", "[OTHER]\r\n[ADMIN]\r\na1=x\r\nbroken\r\n"},
        {"not a role, then a duplicate key", "[OTHER]\r\n[ADMIN]\r\na1=x\r\na1=x\r\n"},
        {"role names differ in case", "[admin]\r\na=x\r\n"},
        {"comments and blank lines", "; head\r\n\r\n[ADMIN]\r\n;a0=x\r\n\r\na1=x\r\n; tail\r\n"},
        {"LF, CR LF and lone CR", "[ADMIN]\na1=x\r\na2=x\ra3=x\r\r\n[GUEST]\rg=x"},
        {"blanks are part of names", "[ADMIN]\r\n a = x\r\na=x\r\n[ ADMIN]\r\nb=x\r\n"},
        {"odd names", "[ADMIN]\r\n=empty name\r\n]x[=y\r\nk==v\r\n[=]\r\n"},
        {"a line that is too long", "[ADMIN]\r\n" + std::string(300000, 'u') + "=x\r\nb=x\r\n"},
        {"header too long for one read", "[" + std::string(70000, 'S') + "]\r\nk=v\r\n"},
        {"key line before any header", "k=v\r\n[ADMIN]\r\n"},
        {"header with an empty name", "[ADMIN]\r\na=x\r\n[]\r\n"},
        {"invalid line", "[ADMIN]\r\na=x\r\nno equals sign\r\nb=x\r\n"},
        {"NUL byte", "[ADMIN]\r\na=x" + nul + "\r\n"},
        {"not INI text", std::string("\x7f"
                                     "ELF\x02\x01\x01",
                                     7) +
                             nul + nul + "\x03\x00>\x00"},
        {"CR as the last byte", "[ADMIN]\r\na=x\r"},
        {"no line end at the end", "[GUEST]\r\ng=x\r\n[ADMIN]\r\na=x"},
        {"header as the last line", "[ADMIN]\r\na=x\r\n[GUEST]"},
        {"a name that is the start of another", "[ADMIN]\r\nab=x\r\na=x\r\nabc=x\r\n=x\r\n"},
        {"values with equals signs and brackets", "[ADMIN]\r\na==\r\nb=[x]\r\n[GUEST]\r\n;c=d\r\nc=a=\r\n"},
        {"many users", ManyUsers(false)},
        {"many users, one twice", ManyUsers(true)},
    };
    TempDir dir;
    std::string const path = dir.File("users.ini");
    for (Row const& row : rows) {
        WriteFile(path, row.text);
        Outcome const store = FromStore(path);
        bool readWhole = false;
        EXPECT_EQ(store, InOnePass(path, &readWhole)) << row.name;
        EXPECT_EQ(readWhole, store.loaded && store.errors.empty()) << row.name;
    }
}

// The names are read again after the check, from the same open file; a
// file that another process changed in between (one that does not take the
// credentials file's lock) is not listed as checked.
TEST(UserListingTest, FailsWhenTheFileChangesAfterTheCheck)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "[ADMIN]\r\na1=x\r\n[GUEST]\r\ng1=x\r\n");
    UserListing listing;
    ASSERT_TRUE(listing.Read(Locate(path), Vyr::FileIdentity()));
    std::ofstream(path, std::ios::app) << "late=x\r\n";
    EXPECT_FALSE(listing.ForEachUser([](std::string_view, Role) {}));
}

TEST(UserListingTest, RefusesAMissingFileAsTheStoreDoes)
{
    TempDir dir;
    std::string const missing = dir.File("missing.ini");
    Outcome const outcome = InOnePass(missing);
    EXPECT_FALSE(outcome.loaded);
    EXPECT_EQ(FromStore(missing), outcome);
}

// Every seed text of the INI fuzzers, as a credentials file.
TEST(UserListingTest, ListsTheFuzzCorporaAsTheStoreDoes)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    std::vector<VyrTest::FuzzSeed> const seeds =
        VyrTest::FuzzSeeds(VYR_FUZZ_CORPUS, {"IniReaderFuzzer", "IniRoundTripFuzzer", "KeyIndexFuzzer"});
    for (VyrTest::FuzzSeed const& seed : seeds) {
        WriteFile(path, seed.text);
        EXPECT_EQ(FromStore(path), InOnePass(path)) << seed.name;
    }
    EXPECT_FALSE(seeds.empty());
}

} // namespace
