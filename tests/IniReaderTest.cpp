/*
 * Tests the INI reader by writing small files into a temporary directory, reading them back item
 * by item, and comparing a text trace of what was delivered, plus everything printed on standard
 * error, with expected values. ReadAll is the shared path: it captures standard error, opens an
 * IniReader, calls ReadItem until it returns false, and records each header, key line and line
 * number. ExpectRead adds the file write and the two comparisons. Table-driven cases cover the
 * text format, line-end kinds, 200-byte read boundaries, long lines, NUL bytes and paths that are
 * not regular files, and ParseBool has its own word table. DiagnosticsOff swaps the global print
 * flags so the same failures can be checked for silence.
 */
#include "VyrOpcUaAuth/ini/IniReader.h"

#include "TestSupport.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Vyr::Ini::IniReader;
using Vyr::Ini::ParseBool;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// What a reader made of a file, one token per ReadItem call, separated by
// " | ": a delivered header as [name], a delivered key line as "key"="value",
// then @ and LineNumber() after the call. The last token is end@<n> (false
// with ok true) or error@<n> (false with ok false). "not opened" when the
// constructor failed. `diagnostics` is everything printed on standard error.
struct Outcome
{
    std::string trace;
    std::string diagnostics;
};

// Reads `path` until ReadItem returns false, or for at most `calls` calls.
Outcome ReadAll(std::string const& path, int calls = 1000)
{
    // Capture starts before the reader is built, so a message from a failed open is caught too.
    testing::internal::CaptureStderr();
    // The trace lives outside the inner scope, so it survives the reader's destruction, and any
    // output from the destructor is still captured before GetCapturedStderr runs.
    std::string trace;
    {
        bool ok = false;
        IniReader reader(path, ok);
        if (!ok) {
            trace = "not opened";
        } else {
            std::string key;
            std::string value;
            std::string section;
            // The call limit guards against a reader that never reports its end. It also lets a
            // case stop early on purpose: the last NUL case allows one call, so its trace has no
            // end or error token.
            for (int call = 0; call < calls; ++call) {
                // Both flags are reset before every call, so a token reflects only what this call
                // reported.
                bool gotSection = false;
                bool gotKey = false;
                // One call can report a header and a key line together. For "[A]\r\nk=1\r\n" the
                // first call gives [A]"k"="1"@3.
                bool const delivered = reader.ReadItem(ok, key, value, section, gotSection, gotKey);
                if (!trace.empty())
                    trace += " | ";
                if (!delivered) {
                    // LineNumber is read after the final call. For "[A]\r\nk=1\r\n" two line ends
                    // have been passed, so the trace ends with end@3.
                    trace += (ok ? "end@" : "error@") + std::to_string(reader.LineNumber());
                    break;
                }
                if (gotSection)
                    trace += "[" + section + "]";
                if (gotKey)
                    trace += "\"" + key + "\"=\"" + value + "\"";
                trace += "@" + std::to_string(reader.LineNumber());
            }
        }
    }
    return {trace, testing::internal::GetCapturedStderr()};
}

std::string StructureError(std::string const& path, int line)
{
    if (line == 0)
        return "";
    return "Invalid structure in INI file '" + path + "' on line " + std::to_string(line) + ".\n";
}

// Writes `content` to `path`, reads it with at most `calls` calls, and checks
// the items delivered and the one structure diagnostic, if any.
void ExpectRead(std::string const& path, std::string const& content, std::string const& trace, int errorLine,
                std::string const& name, int calls = 1000)
{
    // Every case reuses one path, and each write replaces whatever the previous case left there.
    WriteFile(path, content);
    Outcome const outcome = ReadAll(path, calls);
    EXPECT_EQ(outcome.trace, trace) << name;
    EXPECT_EQ(outcome.diagnostics, StructureError(path, errorLine)) << name;
}

// Clears the diagnostic bit, and only that bit, for one scope and puts the
// old flags back.
class DiagnosticsOff
{
public:
    // Every other bit is set, whatever it held before, and the saved word is put back whole by the
    // destructor.
    DiagnosticsOff() : saved(g_dwPrintFlags) { g_dwPrintFlags = ~kDiagnosticFlag; }
    ~DiagnosticsOff() { g_dwPrintFlags = saved; }
    // Copying is deleted so that the saved flags are restored exactly once.
    DiagnosticsOff(DiagnosticsOff const&) = delete;
    DiagnosticsOff& operator=(DiagnosticsOff const&) = delete;

private:
    std::uint32_t saved;
};

// Text that never repeats with a period that divides 200, so a piece of a
// long line that is lost or read twice changes it.
std::string Pattern(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    return text;
}

// The bytes of a literal that may hold NUL bytes, without its terminator.
template <std::size_t N>
std::string Bytes(char const (&text)[N])
{
    // Building the string with N - 1 bytes keeps NULs inside the literal, where a const char*
    // constructor would stop at the first one. For example, Bytes("k\0=1\r\n") has 6 bytes.
    return std::string(text, N - 1);
}

struct Case
{
    char const* name;
    std::string content;
    std::string trace;
    int errorLine; // line named by the one structure diagnostic; 0: none
};

// The text format, each case read to its end.
std::vector<Case> const kFormatCases = {
    {"empty file", "", "end@1", 0},
    {"empty lines and comments only", "\r\n;c\r\n\r\n;last", "end@5", 0},
    {"header and its key line in one read", "[A]\r\nk=1\r\n", "[A]\"k\"=\"1\"@3 | end@3", 0},
    {"two headers in a row", "[A]\r\n[B]\r\nx=1\r\n", "[A]@2 | [B]\"x\"=\"1\"@4 | end@4", 0},
    {"empty lines and comments between header and key", "[A]\r\n\r\n;c\r\nk=1\r\n", "[A]\"k\"=\"1\"@5 | end@5", 0},
    {"header as last item", "k=1\r\n[A]\r\n", "\"k\"=\"1\"@2 | [A]@3 | end@3", 0},
    {"key lines before the first header and a repeated section", "k=1\r\n[A]\r\n[A]\r\nk=1\r\n",
     "\"k\"=\"1\"@2 | [A]@3 | [A]\"k\"=\"1\"@5 | end@5", 0},
    {"split at the first equals sign", "a=b=c\r\n", "\"a\"=\"b=c\"@2 | end@2", 0},
    {"empty key on the first line", "=v\r\n", "\"\"=\"v\"@2 | end@2", 0},
    {"empty value", "k=\r\n", "\"k\"=\"\"@2 | end@2", 0},
    {"blanks and tabs are content", "k = v\t\r\n", "\"k \"=\" v\t\"@2 | end@2", 0},
    {"a blank before a semicolon makes a key line", " ;x=1\r\n", "\" ;x\"=\"1\"@2 | end@2", 0},
    {"semicolon and number sign inside a line are content", "#k=1;c\r\n", "\"#k\"=\"1;c\"@2 | end@2", 0},
    {"bytes above 127", "\xC3\xA4=\xFF\x80\r\n", "\"\xC3\xA4\"=\"\xFF\x80\"@2 | end@2", 0},
    {"header with an equals sign, key split at its own", "[a=b]\r\nc=d=e\r\n", "[a=b]\"c\"=\"d=e\"@3 | end@3", 0},
    {"empty section name", "[]\r\nk=1\r\n", "[]\"k\"=\"1\"@3 | end@3", 0},
    {"brackets inside a section name", "[[x]]\r\n", "[[x]]@2 | end@2", 0},
    {"unterminated last key line", "[A]\r\nk=1", "[A]@2 | \"k\"=\"1\"@3 | end@3", 0},
    {"unterminated last header", "k=1\r\n[A]", "\"k\"=\"1\"@2 | [A]@3 | end@3", 0},
    {"unterminated last comment", "k=1\r\n;c", "\"k\"=\"1\"@2 | end@3", 0},
    {"word without equals sign", "bad\r\nk=1\r\n", "error@2", 1},
    {"blank before a header", " [A]\r\n", "error@2", 1},
    {"blank after a header", "[A] \r\n", "error@2", 1},
    {"opening bracket without closing one", "k=1\r\n[A\r\n", "\"k\"=\"1\"@2 | error@3", 2},
    {"closing bracket without opening one", "A]\r\n", "error@2", 1},
    {"a lone opening bracket", "[\r\n", "error@2", 1},
    {"number sign is no comment", "#c\r\n", "error@2", 1},
    {"invalid line after a header, empty line and comment", "[A]\r\n\r\n;c\r\nbad\r\nk=1\r\n", "error@5", 4},
    {"unterminated invalid last line", "k=1\r\nbad", "\"k\"=\"1\"@2 | error@3", 2},
};

TEST(IniReaderTest, FormatCases)
{
    TempDir dir;
    std::string const path = dir.File("format.ini");
    // The row name goes into every failure message, so a failing row can be told apart inside the
    // shared loop.
    for (Case const& row : kFormatCases)
        ExpectRead(path, row.content, row.trace, row.errorLine, row.name);
}

TEST(IniReaderTest, NoDiagnosticWithTheFlagCleared)
{
    TempDir dir;
    std::string const path = dir.File("silent.ini");
    // Diagnostics stay off for the whole loop. The trace must still match the table, so only the
    // output changes with the flag.
    DiagnosticsOff off;
    for (Case const& row : kFormatCases) {
        // Rows without a structure error print nothing either way, so they would show nothing
        // about the flag.
        if (row.errorLine == 0)
            continue;
        WriteFile(path, row.content);
        Outcome const outcome = ReadAll(path);
        EXPECT_EQ(outcome.trace, row.trace) << row.name;
        EXPECT_EQ(outcome.diagnostics, "") << row.name;
    }
}

// The same text with other line ends gives the same items, line numbers and
// diagnostic as with CR LF everywhere.
struct LineEndCase
{
    char const* name;
    std::string content;
    std::string crlf; // the same lines, every one ended by CR LF
    std::string trace;
    int errorLine;
};

std::vector<LineEndCase> const kLineEndCases = {
    {"LF", "[A]\nk=1\n\n;c\nx=2\nbad\n", "[A]\r\nk=1\r\n\r\n;c\r\nx=2\r\nbad\r\n",
     "[A]\"k\"=\"1\"@3 | \"x\"=\"2\"@6 | error@7", 6},
    {"lone CR", "[A]\rk=1\r\r;c\rx=2\rbad\r", "[A]\r\nk=1\r\n\r\n;c\r\nx=2\r\nbad\r\n",
     "[A]\"k\"=\"1\"@3 | \"x\"=\"2\"@6 | error@7", 6},
    {"all kinds mixed", "[A]\rk=1\n\r\n;c\rx=2\r\n[B]\ny=3\rbad",
     "[A]\r\nk=1\r\n\r\n;c\r\nx=2\r\n[B]\r\ny=3\r\nbad\r\n",
     "[A]\"k\"=\"1\"@3 | \"x\"=\"2\"@6 | [B]\"y\"=\"3\"@8 | error@9", 8},
    {"CR CR LF ends the line and one empty line", "[A]\r\r\nk=1\r\r\nbad\r\n", "[A]\r\n\r\nk=1\r\n\r\nbad\r\n",
     "[A]\"k\"=\"1\"@4 | error@6", 5},
    {"LF CR is a line end and an empty line", "k=1\n\rx=2\nbad", "k=1\r\n\r\nx=2\r\nbad\r\n",
     "\"k\"=\"1\"@2 | \"x\"=\"2\"@4 | error@5", 4},
    {"lone CR as the last byte of the file", "k=1\rx=2\r", "k=1\r\nx=2\r\n", "\"k\"=\"1\"@2 | \"x\"=\"2\"@3 | end@3",
     0},
};

TEST(IniReaderTest, LineEndKindsGiveTheSameItemsAsCrLf)
{
    TempDir dir;
    std::string const path = dir.File("ends.ini");
    for (LineEndCase const& row : kLineEndCases) {
        // The CR LF text is read first as a reference. Both readings are then compared with the
        // table's trace, not only with each other, so a fault shared by both line-end kinds would
        // still show.
        WriteFile(path, row.crlf);
        Outcome const crlf = ReadAll(path);
        WriteFile(path, row.content);
        Outcome const mixed = ReadAll(path);
        EXPECT_EQ(crlf.trace, row.trace) << row.name;
        EXPECT_EQ(mixed.trace, row.trace) << row.name;
        EXPECT_EQ(crlf.diagnostics, StructureError(path, row.errorLine)) << row.name;
        EXPECT_EQ(mixed.diagnostics, StructureError(path, row.errorLine)) << row.name;
    }
}

// Files whose first 200 bytes, one read, end at a chosen place.
struct BoundaryCase
{
    char const* name;
    std::string firstRead; // exactly 200 bytes
    std::string rest;
    std::string trace;
    int errorLine;
};

TEST(IniReaderTest, ReadBoundaries)
{
    std::string const v197(197, 'v'); // "k=" + v197 + CR: 200 bytes
    std::string const c192(192, 'c'); // ";" + c192 + CR LF + "[B]" CR LF: 200 bytes
    std::string const c187(187, 'c'); // ";" + c187 + CR LF + "[B]" CR LF + "x=1" CR LF: 200 bytes
    std::string const c193(193, 'c'); // ";" + c193 + CR LF + "[B]" CR: 200 bytes
    // This is the trace token for the 197-byte value shared by the first four rows.
    std::string const key = "\"k\"=\"" + v197 + "\"";
    std::vector<BoundaryCase> const cases = {
        {"CR LF split: CR ends one read, LF starts the next", "k=" + v197 + "\r", "\nx=2\r\nbad\r\n",
         key + "@2 | \"x\"=\"2\"@3 | error@4", 3},
        {"lone CR at the end of a read", "k=" + v197 + "\r", "x=2\r\nbad\r\n", key + "@2 | \"x\"=\"2\"@3 | error@4", 3},
        {"CR at the end of a read, CR LF after it", "k=" + v197 + "\r", "\r\nx=2\r\nbad\r\n",
         key + "@2 | \"x\"=\"2\"@4 | error@5", 4},
        {"CR LF split in the last line of the file", "k=" + v197 + "\r", "\n", key + "@2 | end@2", 0},
        {"header at the very end of a read", ";" + c192 + "\r\n[B]\r\n", "x=1\r\n", "[B]@3 | \"x\"=\"1\"@4 | end@4", 0},
        {"header and key line both in the first read", ";" + c187 + "\r\n[B]\r\nx=1\r\n", "y=2\r\n",
         "[B]\"x\"=\"1\"@4 | \"y\"=\"2\"@5 | end@5", 0},
        {"header ended by the CR of a split CR LF", ";" + c193 + "\r\n[B]\r", "\nx=1\r\n",
         "[B]@3 | \"x\"=\"1\"@4 | end@4", 0},
    };
    TempDir dir;
    std::string const path = dir.File("boundary.ini");
    for (BoundaryCase const& row : cases) {
        // This check stops the test when a row's byte count is off, since a first read of another
        // length would move the boundary and test a different split.
        ASSERT_EQ(row.firstRead.size(), 200u) << row.name;
        ExpectRead(path, row.firstRead + row.rest, row.trace, row.errorLine, row.name);
    }
}

TEST(IniReaderTest, LinesFarLongerThanOneRead)
{
    // At 1000 bytes, each long line spans five 200-byte reads.
    std::string const longText = Pattern(1000);
    std::string const exact = Pattern(596); // "k=" + 596 + CR LF: three full reads
    std::vector<Case> const cases = {
        {"long key", "[A]\r\n" + longText + "=1\r\nx=2\r\n",
         "[A]@2 | \"" + longText + "\"=\"1\"@3 | \"x\"=\"2\"@4 | end@4", 0},
        {"long value", "k=" + longText + "\r\nx=2\r\n", "\"k\"=\"" + longText + "\"@2 | \"x\"=\"2\"@3 | end@3", 0},
        {"long header", "[" + longText + "]\r\nk=1\r\n", "[" + longText + "]\"k\"=\"1\"@3 | end@3", 0},
        {"long comment", ";" + longText + "\r\nk=1\r\n", "\"k\"=\"1\"@3 | end@3", 0},
        {"long unterminated last line", "x=2\r\nk=" + longText, "\"x\"=\"2\"@2 | \"k\"=\"" + longText + "\"@3 | end@3",
         0},
        {"line ending exactly at a read boundary", "k=" + exact + "\r\nx=2\r\n",
         "\"k\"=\"" + exact + "\"@2 | \"x\"=\"2\"@3 | end@3", 0},
        {"long invalid line", "k=1\r\n;c\r\n" + longText + "\r\nx=2\r\n", "\"k\"=\"1\"@2 | error@4", 3},
    };
    TempDir dir;
    std::string const path = dir.File("long.ini");
    for (Case const& row : cases)
        ExpectRead(path, row.content, row.trace, row.errorLine, row.name);
}

// A line holding a NUL byte is an invalid line at its own number; a NUL past
// the point where the caller stops reading is never looked at.
TEST(IniReaderTest, NulBytes)
{
    struct NulCase
    {
        char const* name;
        std::string content;
        int calls;
        std::string trace;
        int errorLine;
    };
    std::vector<NulCase> const cases = {
        {"in a comment", Bytes("[A]\r\n;c\0c\r\nk=1\r\n"), 9, "error@3", 2},
        {"in a header", Bytes("k=1\r\n[A\0]\r\nx=2\r\n"), 9, "\"k\"=\"1\"@2 | error@3", 2},
        {"in a key", Bytes("k\0=1\r\n"), 9, "error@2", 1},
        {"in a value, later lines in the same read", Bytes("k=1\r\nx=2\0\r\ny=3\r\n"), 9, "\"k\"=\"1\"@2 | error@3", 2},
        {"alone on a line", Bytes("k=1\r\n\0\r\nx=2\r\n"), 9, "\"k\"=\"1\"@2 | error@3", 2},
        {"in an unterminated last line", Bytes("k=1\r\nx=\0"), 9, "\"k\"=\"1\"@2 | error@3", 2},
        {"in a later read", ";" + Pattern(300) + "\r\nk=1\r\n" + Bytes("x=\0\r\n"), 9, "\"k\"=\"1\"@3 | error@4", 3},
        {"after the point where the caller stops", Bytes("[A]\r\nk=1\r\nbad\0\r\n"), 1, "[A]\"k\"=\"1\"@3", 0},
    };
    TempDir dir;
    std::string const path = dir.File("nul.ini");
    for (NulCase const& row : cases)
        ExpectRead(path, row.content, row.trace, row.errorLine, row.name, row.calls);
}

TEST(IniReaderTest, ReadItemLeavesStringsThatItDoesNotDeliver)
{
    TempDir dir;
    std::string const path = dir.File("keep.ini");
    WriteFile(path, "[A]\r\n[B]\r\nk=1\r\n");
    bool ok = false;
    IniReader reader(path, ok);
    ASSERT_TRUE(ok);
    // These placeholder strings show which outputs ReadItem overwrote and which it left alone.
    std::string key = "key0";
    std::string value = "value0";
    std::string section = "section0";
    bool gotSection = false;
    // gotKey starts true to check that a header-only delivery clears it.
    bool gotKey = true;

    EXPECT_TRUE(reader.ReadItem(ok, key, value, section, gotSection, gotKey));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(gotSection);
    EXPECT_FALSE(gotKey);
    EXPECT_EQ(section + "|" + key + "|" + value, "A|key0|value0");

    EXPECT_TRUE(reader.ReadItem(ok, key, value, section, gotSection, gotKey));
    EXPECT_EQ(section + "|" + key + "|" + value, "B|k|1");

    // The end, and every call after it, is false with ok true and leaves all
    // three strings alone.
    for (int call = 0; call < 2; ++call) {
        // Both flags are set to true before each call, to show that the end clears them.
        gotSection = true;
        gotKey = true;
        EXPECT_FALSE(reader.ReadItem(ok, key, value, section, gotSection, gotKey)) << "call " << call;
        EXPECT_TRUE(ok) << "call " << call;
        EXPECT_FALSE(gotSection || gotKey) << "call " << call;
        EXPECT_EQ(section + "|" + key + "|" + value, "B|k|1") << "call " << call;
    }
}

// Only a regular file is opened; anything else fails at once, without
// blocking (a FIFO without a writer) and without reading (a device).
TEST(IniReaderTest, PathsThatAreNotARegularFile)
{
    TempDir dir;
    std::string const missing = dir.File("missing.ini");
    std::string const directory = dir.File("sub.ini");
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    std::string const fifo = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string const socketPath = dir.File("socket.ini");
    // A bound Unix socket leaves a socket node at the path, which is all the open check needs; the
    // test never calls listen.
    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path and its terminator must fit in sun_path, so the copy of size + 1 bytes includes the
    // NUL.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    std::string const dangling = dir.File("dangling.ini");
    // The relative target is resolved beside the link, where nothing named nowhere.ini exists, so
    // this is reported as a missing file rather than as a file of the wrong kind.
    ASSERT_EQ(::symlink("nowhere.ini", dangling.c_str()), 0);

    struct
    {
        char const* name;
        std::string path;
        std::string diagnostic;
    } const rows[] = {
        {"missing", missing, "Missing configuration file '" + missing + "'.\n"},
        {"link that leads nowhere", dangling, "Missing configuration file '" + dangling + "'.\n"},
        {"directory", directory, "Cannot read file '" + directory + "': it is a directory, not a regular file.\n"},
        {"FIFO", fifo, "Cannot read file '" + fifo + "': it is a FIFO, not a regular file.\n"},
        {"socket", socketPath, "Cannot read file '" + socketPath + "': it is a socket, not a regular file.\n"},
        {"device", "/dev/zero", "Cannot read file '/dev/zero': it is a character device, not a regular file.\n"},
    };
    // Each path is read twice: once for the message, and once with diagnostics off to expect
    // silence. The DiagnosticsOff inside the loop body restores the flags at the end of each row.
    for (auto const& row : rows) {
        Outcome const outcome = ReadAll(row.path);
        EXPECT_EQ(outcome.trace, "not opened") << row.name;
        EXPECT_EQ(outcome.diagnostics, row.diagnostic) << row.name;
        DiagnosticsOff off;
        EXPECT_EQ(ReadAll(row.path).diagnostics, "") << row.name;
    }
    ::close(listener);
}

// A file that exists but that the user may not read cannot be opened.
TEST(IniReaderTest, FileWithoutReadPermission)
{
    // Only root can switch the child to user and group 65534. Any other user skips the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as the unprivileged user 65534";
    TempDir dir;
    // The directory is made traversable for others, so the child's failure comes from the file's
    // 0600 mode alone.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    std::string const path = dir.File("secret.ini");
    WriteFile(path, "[A]\r\nk=1\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The child writes its standard error to a file, because the parent's capture does not reach a
    // separate process.
    std::string const errPath = dir.File("stderr.txt");

    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int const errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Supplementary groups and the group IDs are dropped before the user ID, because an
        // unprivileged process could no longer change them. Exit code 3 marks a failed switch,
        // kept apart from the reader's own results of 0 and 1.
        if (errFd < 0 || ::dup2(errFd, 2) < 0 || ::setgroups(0, nullptr) != 0 ||
            ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        // ok starts true, so only a constructor that clears it makes the child exit with 0.
        bool ok = true;
        {
            // The reader lives in its own scope so its destructor runs before _exit, which skips
            // destructors.
            IniReader reader(path, ok);
        }
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 3 means the environment could not drop privileges, which is not a reader result.
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot switch to the unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader opened a file that its user may not read";
    // The expected message carries the system's error text after the path.
    EXPECT_EQ(VyrTest::ReadFile(errPath), "Cannot read file '" + path + "': Permission denied.\n");
}

// Only the exact upper-case words Y, YES, ON, N, NO and OFF convert. The table rejects lower and
// mixed case, surrounding blanks, "1" and the empty string.
TEST(IniReaderTest, ParseBool)
{
    struct Word
    {
        char const* word;
        bool converts;
        bool value;
    } const words[] = {
        {"Y", true, true},      {"YES", true, true},   {"ON", true, true},     {"N", true, false},
        {"NO", true, false},    {"OFF", true, false},  {"yes", false, false},  {"on", false, false},
        {"True", false, false}, {"1", false, false},   {"", false, false},     {" YES", false, false},
        {"NO ", false, false},  {"Yes", false, false}, {"OFFF", false, false},
    };
    for (Word const& row : words) {
        // Each word is tried from both starting values. A rejected word must leave the value as it
        // was, and an accepted one must set it whatever it held.
        for (bool const initial : {false, true}) {
            bool value = initial;
            EXPECT_EQ(ParseBool(row.word, value), row.converts) << '"' << row.word << '"';
            EXPECT_EQ(value, row.converts ? row.value : initial) << '"' << row.word << "\" from " << initial;
        }
    }
}

} // namespace
