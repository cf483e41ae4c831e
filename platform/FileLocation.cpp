#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace Vyr {

namespace {

// How often a path that keeps changing under the resolution is tried.
constexpr int kAttempts = 8;
// Symbolic links followed from a name to the file, as the kernel allows.
constexpr int kMaxLinks = 40;

std::shared_ptr<int const> Own(int fd)
{
    return std::shared_ptr<int const>(new int(fd), [](int const* owned) {
        ::close(*owned);
        delete owned;
    });
}

// Splits a path into the directory part ("." when there is none, "/" for the
// root) and the last component (empty when the path ends with a slash).
void Split(std::string const& path, std::string& directoryPart, std::string& lastPart)
{
    std::size_t const slash = path.rfind('/');
    if (slash == std::string::npos) {
        directoryPart = ".";
        lastPart = path;
        return;
    }
    directoryPart = slash == 0 ? "/" : path.substr(0, slash);
    lastPart = path.substr(slash + 1);
}

// Opens a directory relative to `base` (or by an absolute path) for the *at()
// calls, following symbolic links the way the kernel does.
int OpenDirectory(int base, std::string const& directoryPart)
{
    return ::openat(base, directoryPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool ReadLinkAt(int directory, std::string const& name, std::string& text)
{
    char buffer[PATH_MAX];
    ssize_t const length = ::readlinkat(directory, name.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return false;
    text.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Follows the symbolic links from `name` in `directory` to the directory
// entry of the file `file`: the kernel has already resolved the path to that
// file, and this only finds where it stands. Replaces `directory` and `name`
// by that entry's directory and name. False when the names changed meanwhile.
bool FindEntry(std::shared_ptr<int const>& directory, std::string& name, struct stat const& file)
{
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat entry;
        if (name.empty() || ::fstatat(*directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (entry.st_dev == file.st_dev && entry.st_ino == file.st_ino)
            return true;
        std::string link;
        if (!S_ISLNK(entry.st_mode) || !ReadLinkAt(*directory, name, link))
            return false;
        std::string directoryPart;
        Split(link, directoryPart, name);
        int const next = OpenDirectory(*directory, directoryPart);
        if (next < 0)
            return false;
        directory = Own(next);
    }
    return false;
}

} // namespace

bool FileLocation::Resolve(std::string const& path, FileLocation& location, FileProblem& problem)
{
    if (path.empty()) {
        problem = FileProblem::System(ENOENT);
        return false;
    }
    std::string directoryPart;
    std::string lastPart;
    Split(path, directoryPart, lastPart);

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int const directoryFd = OpenDirectory(AT_FDCWD, directoryPart);
        if (directoryFd < 0) {
            problem = FileProblem::System(errno);
            return false;
        }
        std::shared_ptr<int const> directory = Own(directoryFd);
        std::string name = lastPart;

        // O_PATH opens nothing but the name: no FIFO blocks, no device acts.
        int const fileFd = ::openat(*directory, name.empty() ? "." : name.c_str(), O_PATH | O_CLOEXEC);
        if (fileFd < 0) {
            if (errno != ENOENT) {
                problem = FileProblem::System(errno);
                return false;
            }
            // Nothing at the path, or a link that leads nowhere: a file may be
            // created here. Anything else that stands there now appeared
            // meanwhile: look again.
            struct stat entry;
            if (::fstatat(*directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(entry.st_mode))
                continue;
            location.directory = std::move(directory);
            location.name = std::move(name);
            location.path = path;
            return true;
        }
        struct stat file;
        int const statResult = ::fstat(fileFd, &file);
        int const statError = errno;
        ::close(fileFd);
        if (statResult != 0) {
            problem = FileProblem::System(statError);
            return false;
        }
        if (!S_ISREG(file.st_mode)) {
            problem = FileProblem::NotRegular(file.st_mode);
            return false;
        }
        if (!FindEntry(directory, name, file))
            continue;
        location.directory = std::move(directory);
        location.name = std::move(name);
        location.path = path;
        return true;
    }
    problem = FileProblem::System(EAGAIN);
    return false;
}

bool FileLocation::FollowLink(FileLocation& target, FileProblem& problem) const
{
    // The kernel follows the links first and applies its protections
    // (fs.protected_symlinks): a refusal is an error other than ENOENT.
    int const probe = ::openat(*directory, name.c_str(), O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
    } else if (errno != ENOENT) {
        problem = FileProblem::System(errno);
        return false;
    }
    std::shared_ptr<int const> at = directory;
    std::string entryName = name;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat entry;
        if (::fstatat(*at, entryName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                problem = FileProblem::System(errno);
                return false;
            }
        } else if (S_ISLNK(entry.st_mode)) {
            std::string link;
            if (!ReadLinkAt(*at, entryName, link)) {
                problem = FileProblem::System(EAGAIN); // no longer a link
                return false;
            }
            std::string directoryPart;
            Split(link, directoryPart, entryName);
            if (entryName.empty()) {
                problem = FileProblem::System(EISDIR);
                return false;
            }
            int const next = OpenDirectory(*at, directoryPart);
            if (next < 0) {
                problem = FileProblem::System(errno);
                return false;
            }
            at = Own(next);
            continue;
        }
        target.directory = std::move(at);
        target.name = std::move(entryName);
        target.path = path;
        return true;
    }
    problem = FileProblem::System(ELOOP);
    return false;
}

bool FileLocation::StatName(struct stat& status) const
{
    return ::fstatat(*directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

FileIdentity FileLocation::NameIdentity() const
{
    struct stat status;
    return StatName(status) ? FileIdentity::Of(status) : FileIdentity();
}

bool FileLocation::StatDirectory(struct stat& status) const
{
    return ::fstat(*directory, &status) == 0;
}

} // namespace Vyr
