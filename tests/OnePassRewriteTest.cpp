// The one-pass rewrite's moves and renames against the document's MoveKey and
// RenameKey: a change that the pass takes leaves the very bytes that the
// document saves after the same change, with nothing printed; a change it does
// not take leaves the file untouched and prints nothing. newValue is called at
// most once, and never for an append that a first read refuses.
#include "ini/OnePassRewrite.h"
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Vyr::Ini::EntryChange;
using Vyr::Ini::OnePassOutcome;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// The same role list goes to the document and to the pass, so both add the same missing role
// headers, as the expected texts below show with [OPERATOR] and [GUEST] appended after the
// sections already in the file.
std::vector<std::string> const kRoles = {"ADMIN", "OPERATOR", "GUEST"};

// The new value wraps the old one in angle brackets, so "x" becomes "<x>" and an append, which has
// no old value, gets "<>"; the brackets show in the saved bytes that the value was derived from
// the old one.
std::string Marked(std::string_view old)
{
    return "<" + std::string(old) + ">";
}

// What the document saves after `change`, or nothing when it does not load
// cleanly or refuses the change (or a key stands in several sections, which
// a caller with unique keys refuses).
std::optional<std::string> SavedByTheDocument(std::string const& path, std::string const& text,
                                              EntryChange const& change)
{
    // Each call writes the row's text again, because the pass under test later rewrites the same
    // path and the document must start from the same bytes.
    WriteFile(path, text);
    // Anything printed while loading counts as an unclean load, so stderr is captured and only an
    // empty capture lets the comparison go on.
    testing::internal::CaptureStderr();
    bool ok = false;
    Vyr::Ini::UniqueKeyIniManager document(path, ok);
    bool const clean = testing::internal::GetCapturedStderr().empty();
    if (!ok || !clean || !document.KeysInSeveralSections().empty())
        return std::nullopt;
    document.SetAllowedSections(kRoles);
    std::string section;
    std::string value;
    // An append needs the key to be absent and every other kind needs it present; for example
    // Move("nobody", "GUEST") finds nothing, so found is false, the kind is not Append, both sides
    // equal false and the row expects nothing saved.
    bool const found = Vyr::Ini::IsSuccess(document.FindKey(change.key, section, value));
    if (found == (change.kind == EntryChange::Kind::Append))
        return std::nullopt;
    std::string old;
    switch (change.kind) {
    case EntryChange::Kind::Replace:
        // The value passed to newValue is the one FindKey returned, just as the pass hands over
        // the entry's current value.
        document.SetKeyValue(change.key, *change.newValue(value), old);
        break;
    case EntryChange::Kind::Remove:
        // The removed value and section are written into old and section but not checked; only the
        // saved bytes matter.
        document.TakeKey(change.key, old, section);
        break;
    case EntryChange::Kind::Append:
        if (!Vyr::Ini::IsSuccess(document.AddKey(change.key, change.section, *change.newValue(""))))
            return std::nullopt;
        break;
    // A move is mirrored as MoveKey followed by a value change, because the pass moves the entry
    // and gives it its new value in one rewrite.
    case EntryChange::Kind::Move:
        if (!Vyr::Ini::IsSuccess(document.MoveKey(change.key, change.section, section)))
            return std::nullopt;
        document.SetKeyValue(change.key, *change.newValue(value), old);
        break;
    case EntryChange::Kind::Rename:
        // Renaming a key to itself is treated as a refusal here, so Rename("op", "op") expects the
        // pass to leave the file untouched.
        if (change.key == change.newKey || !Vyr::Ini::IsSuccess(document.RenameKey(change.key, change.newKey)))
            return std::nullopt;
        // After the rename only newKey exists, so the value is set under that name.
        document.SetKeyValue(change.newKey, *change.newValue(value), old);
        break;
    }
    // The saved bytes are read back from disk so that line ends and blank lines are compared
    // exactly.
    EXPECT_TRUE(document.Save());
    return ReadFile(path);
}

struct Pass
{
    // NotTaken is the default, which is also what the file-untouched branch of the table test
    // expects.
    OnePassOutcome outcome = OnePassOutcome::NotTaken;
    std::string file;
    std::string errors;
    int calls = 0; // of newValue
};

// The change is taken by value so the counting wrapper can replace newValue without touching the
// caller's copy.
Pass InOnePass(std::string const& path, std::string const& text, EntryChange change)
{
    WriteFile(path, text);
    Pass pass;
    // The original callback is copied out first; capturing change.newValue itself would make the
    // wrapper call itself.
    auto const newValue = change.newValue;
    // The lambda holds pass by reference, which is only valid while RewriteInOnePass runs inside
    // this function, before pass is returned.
    change.newValue = [&pass, newValue](std::string_view old) {
        ++pass.calls;
        return newValue(old);
    };
    Vyr::FileLocation location;
    Vyr::FileProblem problem;
    // EXPECT rather than ASSERT, so a failed resolve is reported and the run still goes on to
    // compare the file.
    EXPECT_TRUE(Vyr::FileLocation::Resolve(path, location, problem)) << path;
    testing::internal::CaptureStderr();
    pass.outcome = Vyr::Ini::RewriteInOnePass(location, Vyr::FileIdentity(), kRoles, change);
    // Every stderr line the pass writes lands in errors; the table tests require it to be empty.
    pass.errors = testing::internal::GetCapturedStderr();
    // The file is read even when nothing was taken, so the caller can check that the original
    // bytes are still there.
    pass.file = ReadFile(path);
    return pass;
}

EntryChange Move(char const* key, char const* section)
{
    EntryChange change;
    change.kind = EntryChange::Kind::Move;
    change.key = key;
    change.section = section;
    change.newValue = Marked;
    return change;
}

EntryChange Rename(char const* key, char const* newKey)
{
    EntryChange change;
    change.kind = EntryChange::Kind::Rename;
    change.key = key;
    change.newKey = newKey;
    change.newValue = Marked;
    return change;
}

TEST(OnePassRewriteTest, MovesAndRenamesAsTheDocument)
{
    // The NUL byte is built as a one-character string, because a string literal would end at it;
    // concatenating std::string values keeps it in the row text.
    std::string const nul(1, '\0');
    struct Row
    {
        char const* name;
        std::string text;
        // With a repeated header the document still makes the change, but the pass must refuse it,
        // so such a row expects NotTaken even when saved has a value.
        bool repeatedHeader = false; // the pass leaves it to the document
    };
    Row const rows[] = {
        {"empty file", ""},
        {"as the tool writes it",
         "[ADMIN]\r\nadmin=A\r\n\r\n[OPERATOR]\r\nop=B\r\nop2=C\r\n\r\n[GUEST]\r\nguest=D\r\n"},
        {"section after the entry", "[ADMIN]\r\nop=x\r\nadmin=y\r\n[GUEST]\r\nguest=z\r\n"},
        {"section before the entry", "[GUEST]\r\nguest=z\r\n[X]\r\n[ADMIN]\r\nop=x\r\nadmin=y\r\n"},
        {"empty section before the entry", "[GUEST]\r\n[ADMIN]\r\nop=x\r\n"},
        {"role sections missing", "[X]\r\nop=x\r\n"},
        {"only the entry's section", "[ADMIN]\r\nop=x\r\n"},
        {"comments, blank lines, line ends", "; head\n\n[GUEST]\rguest=z\r\n;c\n[ADMIN]\nop=x\r\radmin=y"},
        {"same name in two sections", "[GUEST]\r\nop=first\r\n[ADMIN]\r\nop=second\r\n"},
        {"repeated key", "[ADMIN]\r\nop=x\r\nop=y\r\n"},
        {"repeated section", "[GUEST]\r\n[ADMIN]\r\nop=x\r\n[GUEST]\r\nguest=y\r\n", true},
        {"key line before any header", "op=x\r\n[ADMIN]\r\n"},
        {"invalid line after the entry", "[GUEST]\r\n[ADMIN]\r\nop=x\r\nno equals sign\r\n"},
        {"NUL byte before the entry", "[GUEST]\r\ng=1" + nul + "\r\n[ADMIN]\r\nop=x\r\n"},
    };
    // The changes cover targets outside kRoles ("X", "NOWHERE"), an absent key, renames onto keys
    // that already exist, and a rename onto the key's own name.
    EntryChange const changes[] = {
        Move("op", "GUEST"),   Move("op", "ADMIN"),     Move("op", "OPERATOR"),      Move("op", "X"),
        Move("op", "NOWHERE"), Move("nobody", "GUEST"), Rename("op", "renamed"),     Rename("op", "guest"),
        Rename("op", "admin"), Rename("op", "op"),      Rename("nobody", "renamed"),
    };
    TempDir dir;
    std::string const path = dir.File("users.ini");
    for (Row const& row : rows) {
        for (EntryChange const& change : changes) {
            std::string const what =
                std::string(row.name) + ", " +
                (change.kind == EntryChange::Kind::Move ? "move to " + change.section : "rename to " + change.newKey) +
                " of " + change.key;
            // The document runs first, then the pass; each rewrites the row's text before it
            // starts, so neither run sees the other's output.
            std::optional<std::string> const saved = SavedByTheDocument(path, row.text, change);
            Pass const pass = InOnePass(path, row.text, change);
            EXPECT_EQ(pass.errors, "") << what;
            EXPECT_LE(pass.calls, 1) << what;
            // The pass takes every change that the document makes from a
            // file that loads cleanly, with unique keys and headers.
            EXPECT_EQ(pass.outcome == OnePassOutcome::Saved, saved.has_value() && !row.repeatedHeader) << what;
            // When the pass saves but the document refused, the check above has already failed,
            // and this branch adds a second failure on the outcome.
            if (pass.outcome == OnePassOutcome::Saved && saved) {
                EXPECT_EQ(pass.file, *saved) << what;
            } else {
                EXPECT_EQ(pass.outcome, OnePassOutcome::NotTaken) << what;
                EXPECT_EQ(pass.file, row.text) << what;
            }
        }
    }
    // After every run only users.ini remains, so neither side leaves a temporary file behind.
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "users.ini");
}

// A change that the document makes from a clean file is taken.
TEST(OnePassRewriteTest, TakesWhatACleanFileAllows)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    std::string const text = "[GUEST]\r\nguest=z\r\n\r\n[ADMIN]\r\nop=x\r\nadmin=y\r\n";
    struct Row
    {
        char const* name;
        EntryChange change;
        char const* expected;
    };
    // The expected texts show the layout the saved form uses: a moved entry goes after the last
    // entry of its target section, before the blank line; a move within its own section keeps its
    // place; and a missing role header is appended after a blank line.
    Row const rows[] = {
        {"move back to an earlier section", Move("op", "GUEST"),
         "[GUEST]\r\nguest=z\r\nop=<x>\r\n\r\n[ADMIN]\r\nadmin=y\r\n\r\n[OPERATOR]\r\n"},
        {"move to an appended section", Move("op", "OPERATOR"),
         "[GUEST]\r\nguest=z\r\n\r\n[ADMIN]\r\nadmin=y\r\n\r\n[OPERATOR]\r\nop=<x>\r\n"},
        {"move within its own section", Move("op", "ADMIN"),
         "[GUEST]\r\nguest=z\r\n\r\n[ADMIN]\r\nop=<x>\r\nadmin=y\r\n\r\n[OPERATOR]\r\n"},
        {"rename in place", Rename("op", "renamed"),
         "[GUEST]\r\nguest=z\r\n\r\n[ADMIN]\r\nrenamed=<x>\r\nadmin=y\r\n\r\n[OPERATOR]\r\n"},
    };
    for (Row const& row : rows) {
        Pass const pass = InOnePass(path, text, row.change);
        EXPECT_EQ(pass.outcome, OnePassOutcome::Saved) << row.name;
        EXPECT_EQ(pass.file, row.expected) << row.name;
        EXPECT_EQ(pass.calls, 1) << row.name;
    }
}

// Files large enough that the stretches the saved form repeats go from file
// to file (longer than 64 KiB, and in parts beyond 8 MiB), in the saved form
// and with lines that it does not repeat in every place: each change saves
// what the document saves, whatever part was copied.
TEST(OnePassRewriteTest, LargeFilesSaveWhatTheDocumentSaves)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    // Each line is the prefix, a number, "=", 32 letters and the line end, about 44 bytes; 3000
    // lines make about 130 KB, past 64 KiB, and the 200000 "many" lines make about 9 MB, past 8
    // MiB.
    auto const users = [](std::size_t count, char const* prefix, char const* end) {
        std::string text;
        for (std::size_t n = 0; n < count; ++n)
            text += prefix + std::to_string(n) + "=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef" + end;
        return text;
    };
    std::string const admins = users(3000, "admin", "\r\n");
    std::string const operators = users(3000, "op", "\r\n");
    std::string const guests = users(3000, "guest", "\r\n");
    // The saved form puts a blank line before every header after the first and ends with the last
    // entry's CRLF.
    std::string const saved = "[ADMIN]\r\n" + admins + "\r\n[OPERATOR]\r\n" + operators + "\r\n[GUEST]\r\n" + guests;
    struct Row
    {
        char const* name;
        std::string text;
    };
    Row const rows[] = {
        {"saved form", saved},
        {"LF line ends in the middle", "[ADMIN]\r\n" + admins + users(10, "lf", "\n") + users(10, "crlf", "\r\n") +
                                           "\r\n[OPERATOR]\r\n" + operators + "\r\n[GUEST]\r\n" + guests},
        {"comments, blank lines, no blank before a header", ";comment\r\n[ADMIN]\r\n" + admins +
                                                                "\r\n\r\n[OPERATOR]\r\n;x=y\r\n" + operators +
                                                                "[GUEST]\r\n\r\n" + guests + "\r\n"},
        {"CR line ends and no line end at the end",
         "[ADMIN]\r" + admins + "\r[OPERATOR]\r\n" + operators + "\r\n[GUEST]\r\n" + guests + "last=1"},
        {"stretches longer than a part of a copy", "[ADMIN]\r\n" + admins + users(200000, "many", "\r\n") +
                                                       "\r\n[OPERATOR]\r\n" + operators + "\r\n[GUEST]\r\n" + guests},
    };
    auto const change = [](EntryChange::Kind kind, char const* key, char const* section, char const* newKey) {
        EntryChange made;
        made.kind = kind;
        made.key = key;
        made.section = section;
        made.newKey = newKey;
        made.newValue = Marked;
        return made;
    };
    // The keys are the first, middle and last entries of their sections, so the changed line falls
    // at the start, middle and end of the file.
    EntryChange const changes[] = {
        change(EntryChange::Kind::Replace, "op1500", "", ""),
        change(EntryChange::Kind::Replace, "admin0", "", ""),
        change(EntryChange::Kind::Remove, "guest2999", "", ""),
        change(EntryChange::Kind::Append, "newuser", "OPERATOR", ""),
        change(EntryChange::Kind::Move, "admin1500", "GUEST", ""),
        change(EntryChange::Kind::Move, "guest1500", "ADMIN", ""), // read on from OPERATOR's header
        change(EntryChange::Kind::Rename, "op2999", "", "renamed"),
    };
    for (Row const& row : rows) {
        for (EntryChange const& made : changes) {
            std::optional<std::string> const expected = SavedByTheDocument(path, row.text, made);
            // ASSERT, because every row is built to load cleanly and each change must be one the
            // document accepts.
            ASSERT_TRUE(expected) << row.name << ", " << made.key;
            Pass const pass = InOnePass(path, row.text, made);
            EXPECT_EQ(pass.outcome, OnePassOutcome::Saved) << row.name << ", " << made.key;
            // EXPECT_TRUE on == keeps a failure from printing megabytes of file text, which
            // EXPECT_EQ would print.
            EXPECT_TRUE(pass.file == *expected) << row.name << ", " << made.key;
            EXPECT_EQ(pass.errors, "") << row.name << ", " << made.key;
        }
    }
    // A file with a second link is rewritten in place: the stretches go
    // through the buffer, and the link sees the change.
    EntryChange const& replace = changes[0];
    std::optional<std::string> const expected = SavedByTheDocument(path, saved, replace);
    ASSERT_TRUE(expected);
    WriteFile(path, saved);
    std::string const link = dir.File("link.ini");
    // The global ::link is named explicitly because the local string called link hides the POSIX
    // function.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    Vyr::FileLocation location;
    Vyr::FileProblem problem;
    ASSERT_TRUE(Vyr::FileLocation::Resolve(path, location, problem));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vyr::Ini::RewriteInOnePass(location, Vyr::FileIdentity(), kRoles, replace), OnePassOutcome::Saved);
    // A file with a second hard link must not be replaced by a new file, and the pass reports on
    // stderr that it rewrote the file in place.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rewritten in place"), std::string::npos);
    EXPECT_TRUE(ReadFile(path) == *expected);
    // The link shares the file's inode, so it shows the change only if the same inode was written.
    EXPECT_TRUE(ReadFile(link) == *expected);
}

// An append checked first never computes the value of a refused change.
TEST(OnePassRewriteTest, CheckedAppendComputesNoValueForARefusal)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    struct Row
    {
        char const* name;
        std::string text;
        char const* key;
        bool taken;
    };
    // Each refusal comes from something after the ADMIN section, so the pass must read to the end
    // of the file before it calls newValue.
    Row const rows[] = {
        {"new key", "[ADMIN]\r\nadmin=y\r\n", "op", true},
        {"key stands late", "[ADMIN]\r\nadmin=y\r\n[GUEST]\r\nop=x\r\n", "op", false},
        {"invalid line late", "[ADMIN]\r\nadmin=y\r\n[GUEST]\r\nbad\r\n", "op", false},
        {"repeated key late", "[ADMIN]\r\nadmin=y\r\n[GUEST]\r\ng=1\r\ng=2\r\n", "op", false},
    };
    for (Row const& row : rows) {
        EntryChange change;
        change.kind = EntryChange::Kind::Append;
        change.key = row.key;
        change.section = "OPERATOR";
        change.newValue = Marked;
        // With checkBeforeValue set, the pass must find every refusal before computing the value,
        // so a refused append makes no call.
        change.checkBeforeValue = true;
        Pass const pass = InOnePass(path, row.text, change);
        EXPECT_EQ(pass.outcome, row.taken ? OnePassOutcome::Saved : OnePassOutcome::NotTaken) << row.name;
        EXPECT_EQ(pass.calls, row.taken ? 1 : 0) << row.name;
        // A taken append adds the [OPERATOR] header with "op=<>", since Marked got no old value,
        // and then the missing [GUEST] header.
        if (!row.taken)
            EXPECT_EQ(pass.file, row.text) << row.name;
        else
            EXPECT_EQ(pass.file, row.text + "\r\n[OPERATOR]\r\nop=<>\r\n\r\n[GUEST]\r\n") << row.name;
    }
}

} // namespace
