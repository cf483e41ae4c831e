#ifndef VYR_TESTS_TESTSUPPORT_H
#define VYR_TESTS_TESTSUPPORT_H

#include <string>

namespace VyrTest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object is destroyed.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& Path() const { return path; }
    // Path of `name` inside the directory.
    std::string File(std::string const& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Writes `content` to `path`, replacing it; fails the test on error.
void WriteFile(std::string const& path, std::string const& content);

// The whole content of `path`; fails the test on error.
std::string ReadFile(std::string const& path);

// Whether `path` exists (without following a final symbolic link).
bool Exists(std::string const& path);

// Names of the entries of a directory, "." and ".." left out, sorted.
std::string ListDirectory(std::string const& path);

} // namespace VyrTest

#endif
