#ifndef VYR_FUZZ_FUZZSUPPORT_H
#define VYR_FUZZ_FUZZSUPPORT_H

// Helpers shared by the fuzz targets. A target reports a broken property with
// FUZZ_CHECK, which prints what was expected and aborts, so that libFuzzer
// keeps the input as a crash.

#include <cstddef>
#include <cstdint>
#include <string>

namespace VyrFuzz {

[[noreturn]] void Fail(char const* file, int line, char const* condition, std::string const& detail);

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::VyrFuzz::Fail(__FILE__, __LINE__, #condition, (detail));                                                 \
    } while (0)

// A directory of this process's own under $TMPDIR (or /tmp), created on first
// use and removed with everything in it when the process exits.
std::string const& WorkDirectory();

void WriteBytes(std::string const& path, std::string const& bytes);
std::string ReadBytes(std::string const& path);
bool FileExists(std::string const& path);

// The bytes in a readable form for a failure report: printable ASCII as is,
// everything else as \xNN.
std::string Escape(std::string const& bytes);

// Sends standard output to a file of the work directory for the rest of the
// process; Take() returns what was printed since the last Take().
class StdoutCapture
{
public:
    StdoutCapture();
    std::string Take();

private:
    int fd = -1;
};

} // namespace VyrFuzz

#endif
