/*
 * Gives the fuzz targets a private work directory, file helpers and capture of standard output.
 * WorkDirectory creates a mkdtemp directory on first use and registers RemoveWorkDirectory to
 * delete it when the process exits. StdoutCapture calls WorkDirectory to place its file in that
 * directory. Each helper that can fail reports through FUZZ_CHECK, which ends in Fail: it prints
 * the location, the condition and the detail, then aborts, so libFuzzer keeps the input.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace VyrFuzz {

namespace {

std::string& WorkDirectoryPath()
{
    // Empty until the first WorkDirectory call; RemoveWorkDirectory does nothing while it is
    // empty.
    static std::string path;
    return path;
}

void RemoveWorkDirectory()
{
    std::string const& path = WorkDirectoryPath();
    if (path.empty())
        return;
    std::string const command = "rm -rf '" + path + "'";
    // The status is ignored: this runs at exit, and there is nowhere left to report a failure.
    int const status = std::system(command.c_str());
    (void)status;
}

} // namespace

void Fail(char const* file, int line, char const* condition, std::string const& detail)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
    // Flushed before abort because abort does not flush stdio buffers, and the report would be
    // lost.
    std::fflush(stderr);
    std::abort();
}

std::string const& WorkDirectory()
{
    std::string& path = WorkDirectoryPath();
    if (path.empty()) {
        char const* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vyr-fuzz-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
        if (::mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
        std::atexit(RemoveWorkDirectory);
    }
    return path;
}

void WriteBytes(std::string const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so a failure of the write and a failure of the close are both caught.
    FUZZ_CHECK(static_cast<bool>(out), "cannot write " + path);
}

std::string ReadBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(static_cast<bool>(in), "cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(std::string const& path)
{
    struct stat st;
    // lstat also counts a symbolic link whose target is missing as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Escape(std::string const& bytes)
{
    static char const hex[] = "0123456789abcdef";
    std::string text;
    for (char const c : bytes) {
        unsigned char const byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so every \x in a report stands for one byte: a backslash
        // becomes \x5c and a newline \x0a.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text.push_back(c);
        } else {
            text += "\\x";
            text.push_back(hex[byte >> 4]);
            text.push_back(hex[byte & 0x0f]);
        }
    }
    return text;
}

StdoutCapture::StdoutCapture()
{
    std::string const path = WorkDirectory() + "/stdout";
    // Output still buffered is flushed first, so it goes to the old standard output and not into
    // the capture.
    std::fflush(stdout);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot create " + path);
    FUZZ_CHECK(::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO, "cannot redirect standard output");
}

std::string StdoutCapture::Take()
{
    FUZZ_CHECK(std::fflush(stdout) == 0, "cannot flush standard output");
    std::string text;
    char block[4096];
    off_t offset = 0;
    for (;;) {
        // pread reads from its own offset, so the loop works whatever the position of the file
        // shared with standard output.
        ssize_t const n = ::pread(fd, block, sizeof block, offset);
        FUZZ_CHECK(n >= 0, "cannot read the captured standard output");
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
        offset += n;
    }
    FUZZ_CHECK(::ftruncate(fd, 0) == 0, "cannot empty the captured standard output");
    // fd and standard output share one file offset; without this rewind, the next output would be
    // written at the old offset after the truncation and leave a gap of zero bytes.
    FUZZ_CHECK(::lseek(STDOUT_FILENO, 0, SEEK_SET) == 0, "cannot rewind standard output");
    return text;
}

} // namespace VyrFuzz
