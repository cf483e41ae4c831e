// The account changes made in one pass over the file (AccountChange) against
// the store's operations of the same name on a loaded document: a change
// that the pass takes must leave the very bytes that the store saves, with
// the same code and nothing else printed; a change it does not take must leave the file untouched and print
// nothing, so that the store, which runs next, decides and reports alone.
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/AccountChange.h"
#include "auth/ConfiguredStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using Vyr::Auth::CredentialStore;
using Vyr::Auth::ResultCode;
using Vyr::Auth::Role;
using Vyr::Auth::Internal::AccountChange;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// Resolves the path to a FileLocation for both the store and the pass. A failure is reported
// without stopping the test, and the location then stays default-built.
Vyr::FileLocation Locate(std::string const& path)
{
    Vyr::FileLocation location;
    Vyr::FileProblem problem;
    EXPECT_TRUE(Vyr::FileLocation::Resolve(path, location, problem)) << path;
    return location;
}

// One action, on the store and in one pass.
struct Action
{
    char const* name;
    // Runs the operation on a store that has loaded the file.
    std::function<ResultCode(CredentialStore&)> onStore;
    // Builds the same change for the one pass; only creating a user and changing a password use
    // the password rules.
    std::function<AccountChange(Vyr::Auth::Internal::PasswordRules const&)> prepare;
};

// Both sides create the user with the password Secret123 in the same role, so the saved lines can
// match byte for byte.
Action Create(char const* user, Role role)
{
    return {"create", [=](CredentialStore& store) { return store.CreateUser(user, "Secret123", role); },
            [=](auto const& rules) { return AccountChange::CreateUser(rules, user, "Secret123", role); }};
}

Action ChangePassword(char const* user)
{
    return {"password", [=](CredentialStore& store) { return store.ChangePassword(user, "Secret123"); },
            [=](auto const& rules) { return AccountChange::ChangePassword(rules, user, "Secret123"); }};
}

Action Delete(char const* user)
{
    return {"delete", [=](CredentialStore& store) { return store.DeleteUser(user); },
            [=](auto const&) { return AccountChange::DeleteUser(user); }};
}

Action Lock(char const* user)
{
    return {"lock", [=](CredentialStore& store) { return store.LockUser(user); },
            [=](auto const&) { return AccountChange::LockUser(user); }};
}

Action Unlock(char const* user)
{
    return {"unlock", [=](CredentialStore& store) { return store.UnlockUser(user); },
            [=](auto const&) { return AccountChange::UnlockUser(user); }};
}

Action Move(char const* user, Role role)
{
    return {"role", [=](CredentialStore& store) { return store.ChangeRole(user, role); },
            [=](auto const&) { return AccountChange::ChangeRole(user, role); }};
}

Action Rename(char const* user, char const* newUser)
{
    return {"rename", [=](CredentialStore& store) { return store.RenameUser(user, newUser); },
            [=](auto const&) { return AccountChange::RenameUser(user, newUser); }};
}

// What one side did to a copy of `text`.
struct Outcome
{
    std::optional<ResultCode> code; // none: the store did not load, or the pass did not take the change
    // The file's bytes after the side ran.
    std::string file;
    // What the side printed while running the action. For the store this leaves out the load's own
    // messages but takes in any printed when the store is destroyed.
    std::string errors;
    bool cleanLoad = false; // the store: loaded with nothing printed
    bool replaced = false;  // the store: another file stands at the path (a save)
};

// An edit made in place keeps the inode, while a save that puts a new file at the path gives
// another; replaced is read from this difference.
ino_t InodeAt(std::string const& path)
{
    struct stat state = {};
    EXPECT_EQ(::stat(path.c_str(), &state), 0) << path;
    return state.st_ino;
}

// Runs the action on a store built over a fresh copy of text. The load's messages are captured
// apart, to tell whether the load was clean, and the action's messages separately. The store's
// scope closes before the second capture ends, so anything its destruction prints is counted.
Outcome OnStore(std::string const& path, std::string const& text, Action const& action)
{
    WriteFile(path, text);
    ino_t const before = InodeAt(path);
    Outcome outcome;
    testing::internal::CaptureStderr();
    bool loaded = false;
    {
        CredentialStore store(Locate(path), Vyr::FileIdentity(), loaded, Vyr::Auth::DefaultSalt());
        std::string const loadErrors = testing::internal::GetCapturedStderr();
        outcome.cleanLoad = loaded && loadErrors.empty();
        testing::internal::CaptureStderr();
        // A store that did not load runs nothing, and code stays empty.
        if (loaded)
            outcome.code = action.onStore(store);
    }
    outcome.errors = testing::internal::GetCapturedStderr();
    outcome.file = ReadFile(path);
    // The inode comparison tells a save apart from a store that returned without writing.
    outcome.replaced = InodeAt(path) != before;
    return outcome;
}

// Runs the change in one pass over a fresh copy of text, with the store's DefaultSalt in the
// rules. Capture starts before prepare, so anything printed while building the change counts too.
Outcome InOnePass(std::string const& path, std::string const& text, Action const& action)
{
    WriteFile(path, text);
    Vyr::Auth::Internal::PasswordRules rules;
    rules.salt = Vyr::Auth::DefaultSalt();
    Outcome outcome;
    testing::internal::CaptureStderr();
    AccountChange change = action.prepare(rules);
    outcome.code = change.InOnePass(Locate(path), Vyr::FileIdentity());
    outcome.errors = testing::internal::GetCapturedStderr();
    outcome.file = ReadFile(path);
    return outcome;
}

// `repeatedHeader`: a section's header stands twice, which the pass leaves
// to the store. The pass takes exactly the changes that the store writes: a
// refusal, or a change with nothing to write, it declines.
void ExpectAsTheStore(std::string const& path, std::string const& text, Action const& action, bool repeatedHeader,
                      std::string const& what)
{
    Outcome const store = OnStore(path, text, action);
    Outcome const pass = InOnePass(path, text, action);
    // The store changed the file only if it returned ResultOk and put a new file at the path; an
    // Ok with nothing written does not count.
    bool const storeChanged = store.code == Vyr::Auth::ResultOk && store.replaced;
    // A change the pass took is compared with the store's on code, bytes and messages.
    if (pass.code) {
        EXPECT_EQ(pass.code, store.code) << what;
        EXPECT_EQ(pass.file, store.file) << what;
        EXPECT_EQ(pass.errors, store.errors) << what;
    } else {
        EXPECT_EQ(pass.file, text) << what;
        EXPECT_EQ(pass.errors, "") << what;
    }
    // The pass must take the change exactly when the store saved after a load that printed nothing
    // and the text repeats no header. For the repeated section row, a create that the store saves
    // must still be declined.
    EXPECT_EQ(pass.code.has_value(), storeChanged && store.cleanLoad && !repeatedHeader) << what;
}

TEST(OnePassChangeTest, SavesWhatTheStoreSaves)
{
    // A one-byte string holding NUL, since a NUL inside a literal would end the char pointer the
    // string is built from.
    std::string const nul(1, '\0');
    struct Row
    {
        char const* name;
        std::string text;
        bool repeatedHeader;
    };
    // Each text runs through all 13 actions. repeatedHeader marks texts whose section header
    // stands twice, including the far-apart repeated key, where the ADMIN header comes back.
    Row const rows[] = {
        {"empty file", "", false},
        {"as the tool writes it", "[ADMIN]\r\nadmin=AAAA\r\n\r\n[OPERATOR]\r\nop=BBBB\r\n\r\n[GUEST]\r\nguest=CCCC\r\n",
         false},
        {"role sections missing", "[OPERATOR]\r\nop=x\r\n", false},
        {"roles out of order", "[GUEST]\r\nguest=x\r\n[ADMIN]\r\nadmin=x\r\n[OPERATOR]\r\nop=x\r\n", false},
        {"other sections kept", "[X]\r\nk=v\r\n[ADMIN]\r\nadmin=x\r\n[Y]\r\n", false},
        {"user in a section that is not a role", "[X]\r\nop=v\r\n[OPERATOR]\r\n", false},
        {"same name in two sections", "[ADMIN]\r\nop=first\r\n[OPERATOR]\r\nop=second\r\n", false},
        {"locked user", "[OPERATOR]\r\nop=!LOCKEDVALUE\r\nguest=x\r\n", false},
        {"user settings", "[OPERATOR]\r\nop=!{MN:Pump 3}VALUE\r\nguest={C}VALUE\r\n", false},
        {"comments, blank lines, line ends", "; head\n\n[ADMIN]\nadmin=x\r;c\r\rop=y\r\n[GUEST]\rguest=z", false},
        {"CR as the last byte", "[ADMIN]\r\nop=x\r", false},
        {"blanks are part of names", "[ADMIN]\r\n op = x\r\nop=y\r\n", false},
        {"values with equals signs", "[ADMIN]\r\nop==\r\nadmin=a=b\r\n", false},
        {"long line", "[GUEST]\r\n" + std::string(300000, 'u') + "=x\r\nop=y\r\n", false},
        {"repeated section", "[OPERATOR]\r\nop=x\r\n[ADMIN]\r\n[OPERATOR]\r\nguest=y\r\n", true},
        {"repeated key", "[ADMIN]\r\nop=x\r\nop=y\r\n", false},
        {"repeated key far apart", "[ADMIN]\r\nop=x\r\n[GUEST]\r\nguest=x\r\n[ADMIN]\r\nop=y\r\n", true},
        {"key line before any header", "op=x\r\n[ADMIN]\r\n", false},
        {"header with an empty name", "[ADMIN]\r\nop=x\r\n[]\r\n", false},
        {"invalid line", "[ADMIN]\r\nop=x\r\nno equals sign\r\n", false},
        {"NUL byte", "[ADMIN]\r\nop=x" + nul + "\r\n", false},
    };
    // The actions try names that the texts hold (op, guest, admin, and k in the non-role section
    // X) and names they never hold (newuser, nobody, x).
    Action const actions[] = {Create("newuser", Vyr::Auth::RoleOperator),
                              Create("op", Vyr::Auth::RoleGuest),
                              Create("guest", Vyr::Auth::RoleAdmin),
                              Create("x", Vyr::Auth::RoleAdmin),
                              ChangePassword("op"),
                              ChangePassword("nobody"),
                              Delete("op"),
                              Delete("k"),
                              Delete("nobody"),
                              Lock("op"),
                              Lock("guest"),
                              Unlock("op"),
                              Unlock("nobody")};
    TempDir dir;
    std::string const path = dir.File("users.ini");
    for (Row const& row : rows) {
        for (Action const& action : actions)
            ExpectAsTheStore(path, row.text, action, row.repeatedHeader, std::string(row.name) + ", " + action.name);
    }
    // Neither side may leave any other file in the directory after all the runs, a temporary one
    // included.
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini");
}

// A change of role and a rename through the pass's move and rename.
TEST(OnePassChangeTest, MovesAndRenamesSaveWhatTheStoreSaves)
{
    struct Row
    {
        char const* name;
        std::string text;
        bool repeatedHeader;
    };
    Row const rows[] = {
        {"as the tool writes it",
         "[ADMIN]\r\nadmin=AAAA\r\n\r\n[OPERATOR]\r\nop=BBBB\r\nop2=D\r\n\r\n[GUEST]\r\nguest=CCCC\r\n", false},
        {"role sections missing", "[OPERATOR]\r\nop=x\r\n", false},
        {"roles out of order", "[GUEST]\r\nguest=x\r\n[OPERATOR]\r\nop=x\r\nop2=y\r\n[ADMIN]\r\nadmin=x\r\n", false},
        {"locked user, other sections", "[X]\r\nk=v\r\n[OPERATOR]\r\nop=!LOCKED\r\n[Y]\r\n", false},
        {"user in a section that is not a role", "[X]\r\nop=v\r\n[OPERATOR]\r\n", false},
        {"same name in two sections", "[ADMIN]\r\nop=first\r\n[OPERATOR]\r\nop=second\r\n", false},
        {"comments, blank lines, line ends", "; head\n\n[ADMIN]\nadmin=x\r;c\r\rop=y\r\n[GUEST]\rguest=z", false},
        {"repeated section", "[OPERATOR]\r\nop=x\r\n[ADMIN]\r\n[OPERATOR]\r\nguest=y\r\n", true},
        {"invalid line after the user", "[ADMIN]\r\nop=x\r\nno equals sign\r\n", false},
    };
    // Moves go to a role before, at and after the user's section, and to RoleNone. Renames go to a
    // new name, onto the existing guest, onto k, which only the non-role section X holds, and onto
    // x, a name no text holds.
    Action const actions[] = {
        Move("op", Vyr::Auth::RoleAdmin), // to a section before the user's, or the same one
        Move("op", Vyr::Auth::RoleOperator),
        Move("op", Vyr::Auth::RoleGuest),
        Move("nobody", Vyr::Auth::RoleGuest),
        Move("op", Vyr::Auth::RoleNone),
        Rename("op", "operator1"),
        Rename("op", "guest"), // onto an existing name
        Rename("op", "k"),
        Rename("nobody", "somebody"),
        Rename("op", "x"),
    };
    TempDir dir;
    std::string const path = dir.File("users.ini");
    for (Row const& row : rows) {
        for (Action const& action : actions)
            ExpectAsTheStore(path, row.text, action, row.repeatedHeader, std::string(row.name) + ", " + action.name);
    }
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini");
}

// Every seed text of the INI fuzzers, as a credentials file.
TEST(OnePassChangeTest, SavesWhatTheStoreSavesForTheFuzzCorpora)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    // The seeds of three fuzzers, read from the directory named by VYR_FUZZ_CORPUS, serve as
    // credentials files.
    std::vector<VyrTest::FuzzSeed> const seeds =
        VyrTest::FuzzSeeds(VYR_FUZZ_CORPUS, {"IniReaderFuzzer", "IniRoundTripFuzzer", "KeyIndexFuzzer"});
    for (VyrTest::FuzzSeed const& seed : seeds) {
        // Three actions per seed, compared as above, except that a declined change is not checked
        // against what the store did.
        for (Action const& action : {Create("newuser", Vyr::Auth::RoleGuest), Delete("key"), ChangePassword("a")}) {
            Outcome const store = OnStore(path, seed.text, action);
            Outcome const pass = InOnePass(path, seed.text, action);
            if (pass.code) {
                EXPECT_EQ(pass.code, store.code) << seed.name << ", " << action.name;
                EXPECT_EQ(pass.file, store.file) << seed.name << ", " << action.name;
            } else {
                EXPECT_EQ(pass.file, seed.text) << seed.name << ", " << action.name;
            }
            // The messages must be the store's when the pass took the change, and empty when it
            // declined.
            EXPECT_EQ(pass.errors, pass.code ? store.errors : "") << seed.name;
        }
    }
    // An empty corpus would let the loop pass without a single check.
    EXPECT_FALSE(seeds.empty());
}

// Every account operation, on a store opened on demand, which makes the
// change in one pass when it can, and on a store loaded at once: the same
// code, file and diagnostics, refusals and a file that does not load
// included. Both make the same prepared change, so a rule of an operation
// holds for both.
// A store opened on demand loads the file when a user's state is first
// asked of it, and answers as for an unknown user when the file does not
// load, asked once or again.
TEST(OnePassChangeTest, StateOfAUserLoadsAStoreOpenedOnDemand)
{
    struct Row
    {
        char const* name;
        char const* text;
        Vyr::Auth::Role role;
        Vyr::Auth::UserConfiguration configuration;
    } const rows[] = {
        {"loads", "[ADMIN]\nop={N}A\n", Vyr::Auth::RoleAdmin, Vyr::Auth::UserNoDelete},
        {"does not load", "[ADMIN]\nop={N}A\nno equals sign\n", Vyr::Auth::RoleNone, 0},
    };
    TempDir dir;
    std::string const path = dir.File("users.ini");
    Vyr::Auth::ServerConfig config;
    // credentialsPath points at the same file the location resolves.
    config.credentialsPath = path;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(path, row.text);
        std::unique_ptr<CredentialStore> store;
        testing::internal::CaptureStderr();
        Vyr::Auth::OpenConfiguredStore(Locate(path), Vyr::FileIdentity(), config, store,
                                       Vyr::Auth::StoreLoad::OnDemand);
        for (int asked = 0; asked < 2; ++asked) {
            Vyr::Auth::Role role = Vyr::Auth::RoleGuest;
            // Both start at values that neither row expects, so a call that left them alone would
            // fail the checks.
            Vyr::Auth::UserConfiguration configuration = Vyr::Auth::UserMustChangePassword;
            store->GetUserState("op", role, configuration);
            EXPECT_EQ(role, row.role);
            EXPECT_EQ(configuration, row.configuration);
        }
        // The store's load messages are taken out of the output and not checked.
        testing::internal::GetCapturedStderr();
    }
}

TEST(OnePassChangeTest, EveryOperationEndsAlikeOnDemandAndLoaded)
{
    using Operation = std::function<ResultCode(CredentialStore&)>;
    struct Op
    {
        char const* name;
        Operation run;
        // Checked only when set and the loaded store opened. Only the delete of kept sets it, to
        // ResultNoDelete, since the {N} setting reads as UserNoDelete in the test above.
        std::optional<ResultCode> expected = std::nullopt; // whenever the file loads
    };
    Op const operations[] = {
        {"create", [](CredentialStore& store) { return store.CreateUser("erin", "Secret123", Vyr::Auth::RoleGuest); }},
        {"create existing",
         [](CredentialStore& store) { return store.CreateUser("op", "Secret123", Vyr::Auth::RoleGuest); }},
        {"create bad name",
         [](CredentialStore& store) { return store.CreateUser("e", "Secret123", Vyr::Auth::RoleGuest); }},
        {"create bad role",
         [](CredentialStore& store) { return store.CreateUser("erin", "Secret123", Vyr::Auth::RoleNone); }},
        {"create bad password",
         [](CredentialStore& store) { return store.CreateUser("erin", "S", Vyr::Auth::RoleGuest); }},
        {"password", [](CredentialStore& store) { return store.ChangePassword("op", "Secret123"); }},
        {"password of a locked user",
         [](CredentialStore& store) { return store.ChangePassword("locked", "Secret123"); }},
        {"password of nobody", [](CredentialStore& store) { return store.ChangePassword("nobody", "Secret123"); }},
        {"role", [](CredentialStore& store) { return store.ChangeRole("op", Vyr::Auth::RoleAdmin); }},
        {"role unknown", [](CredentialStore& store) { return store.ChangeRole("op", Vyr::Auth::RoleNone); }},
        {"rename", [](CredentialStore& store) { return store.RenameUser("op", "operator1"); }},
        {"rename to itself", [](CredentialStore& store) { return store.RenameUser("op", "op"); }},
        {"rename onto a user", [](CredentialStore& store) { return store.RenameUser("op", "locked"); }},
        {"rename to a bad name", [](CredentialStore& store) { return store.RenameUser("op", "[x"); }},
        {"delete", [](CredentialStore& store) { return store.DeleteUser("op"); }},
        {"delete nobody", [](CredentialStore& store) { return store.DeleteUser("nobody"); }},
        {"delete a user that cannot be deleted", [](CredentialStore& store) { return store.DeleteUser("kept"); },
         Vyr::Auth::ResultNoDelete},
        {"lock", [](CredentialStore& store) { return store.LockUser("op"); }},
        {"lock a locked user", [](CredentialStore& store) { return store.LockUser("locked"); }},
        {"unlock", [](CredentialStore& store) { return store.UnlockUser("locked"); }},
        {"unlock a user that is not locked", [](CredentialStore& store) { return store.UnlockUser("op"); }},
        {"settings, description and password",
         [](CredentialStore& store) {
             return store.ModifyUser("op", {std::string("Secret123"), Vyr::Auth::UserNoDelete, 0, std::string("x")});
         }},
        {"settings of a user whose settings do not read",
         [](CredentialStore& store) {
             return store.ModifyUser("bad", {std::string("Secret123"), Vyr::Auth::UserNoDelete, 0, std::nullopt});
         }},
    };
    struct Row
    {
        char const* name;
        std::string text;
    };
    // The plain text holds a locked user, kept with {N}, and bad, whose {X} settings do not read.
    // The second text has op in two sections. The third ends in a line without an equals sign, so
    // it does not load.
    Row const rows[] = {
        {"plain", "[ADMIN]\nadmin=A\n[OPERATOR]\nop=B\nlocked=!C\nkept=!{N}D\nbad={X}E\n"},
        {"name in two sections", "[ADMIN]\nop=A\n[GUEST]\nop=B\nlocked=!C\nkept={N:x}D\n"},
        {"does not load", "[ADMIN]\nop=A\nlocked=!C\nno equals sign\n"},
    };
    TempDir dir;
    std::string const path = dir.File("users.ini");
    Vyr::Auth::ServerConfig config;
    config.credentialsPath = path;
    for (Row const& row : rows) {
        for (Op const& op : operations) {
            std::string const what = std::string(row.name) + ", " + op.name;
            Outcome outcomes[2];
            // Each mode starts from the text written afresh: first the store loaded at once, then
            // the one opened on demand.
            for (bool const onDemand : {false, true}) {
                WriteFile(path, row.text);
                Outcome& outcome = outcomes[onDemand ? 1 : 0];
                std::unique_ptr<CredentialStore> store;
                testing::internal::CaptureStderr();
                if (onDemand) {
                    Vyr::Auth::OpenConfiguredStore(Locate(path), Vyr::FileIdentity(), config, store,
                                                   Vyr::Auth::StoreLoad::OnDemand);
                    // On demand, the operation runs whatever the load brings. Its code is kept
                    // only if the load it set off opened the store, so a file that does not load
                    // leaves code empty in both modes.
                    ResultCode const code = op.run(*store);
                    if (Vyr::Auth::StoreLoadOutcome(*store) == Vyr::Auth::StoreOpening::Opened)
                        outcome.code = code;
                } else if (Vyr::Auth::OpenConfiguredStore(Locate(path), Vyr::FileIdentity(), config, store) ==
                           Vyr::Auth::StoreOpening::Opened) {
                    outcome.code = op.run(*store);
                }
                // The store is destroyed before the capture ends and the file is read, so whatever
                // it prints or writes on the way out is taken in.
                store.reset();
                outcome.errors = testing::internal::GetCapturedStderr();
                outcome.file = ReadFile(path);
            }
            // Both modes must end with the same code, bytes and messages; the expected code is
            // checked only on the store loaded at once.
            EXPECT_EQ(outcomes[1].code, outcomes[0].code) << what;
            if (op.expected && outcomes[0].code) {
                EXPECT_EQ(outcomes[0].code, op.expected) << what;
            }
            EXPECT_EQ(outcomes[1].file, outcomes[0].file) << what;
            EXPECT_EQ(outcomes[1].errors, outcomes[0].errors) << what;
        }
    }
    // No mode may leave another file beside users.ini.
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini");
}

} // namespace
