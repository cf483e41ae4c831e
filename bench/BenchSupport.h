#ifndef VYR_BENCH_BENCHSUPPORT_H
#define VYR_BENCH_BENCHSUPPORT_H

#include <cstddef>
#include <functional>
#include <string>

namespace VyrBench {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object is destroyed.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    // Path of `name` inside the directory.
    std::string File(std::string const& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Writes `content` to `path`, replacing it; aborts on error.
void WriteFile(std::string const& path, std::string const& content);

// Credentials text of `users` users spread over the sections ADMIN, OPERATOR
// and GUEST in turn blocks: "user0000001=" and a 32-letter value per line,
// every line ended by CR LF, sections separated by one empty line.
std::string CredentialsText(std::size_t users);

// The same, with the value that `valueOf` gives for a user (its number and
// name) in place of the generated letters; an empty value keeps them.
using UserValue = std::function<std::string(std::size_t user, std::string const& name)>;
std::string CredentialsText(std::size_t users, UserValue const& valueOf);

} // namespace VyrBench

#endif
