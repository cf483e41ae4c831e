#include "VyrOpcUaAuth/platform/FileLocation.h"

#include "platform/Descriptor.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Whether a symbolic link owned by `owner` is followed: root's links and those
// of the user the process runs as (its effective uid). Anyone else's link
// could lead a process of root to a file its owner may not touch.
bool MayFollow(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// What stands at `name` in `directory`, not followed: `entry`, opened with
// O_PATH, and its status. ENOENT when nothing stands there.
bool OpenEntry(int directory, std::string const& name, std::shared_ptr<int const>& entry, struct stat& status,
               FileProblem& problem)
{
    int const fd = ::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = FileProblem::System(errno);
        return false;
    }
    entry = Own(fd);
    if (::fstat(fd, &status) != 0) {
        problem = FileProblem::System(errno);
        return false;
    }
    return true;
}

// The text of the symbolic link `link` (opened with O_PATH, with `status`),
// found at `name` in `directory`, when MayFollow its owner; the link counts
// in `links`, of which more than kMaxLinks give ELOOP. Owner and text are
// read from the same link, whatever stands at the name meanwhile.
bool ReadLink(int link, struct stat const& status, int directory, std::string const& name, int& links,
              std::string& text, FileProblem& problem)
{
    if (++links > kMaxLinks) {
        problem = FileProblem::System(ELOOP);
        return false;
    }
    if (!MayFollow(status.st_uid)) {
        problem = FileProblem::LinkOwner(EntryPath(directory, name), status.st_uid);
        return false;
    }
    char buffer[PATH_MAX];
    ssize_t const length = ::readlinkat(link, "", buffer, sizeof buffer);
    if (length < 0) {
        problem = FileProblem::System(errno);
        return false;
    }
    if (length == 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        problem = FileProblem::System(length == 0 ? ENOENT : ENAMETOOLONG);
        return false;
    }
    text.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Puts the components of `path` on `pending`, the first one last.
void PushComponents(std::string const& path, std::vector<std::string>& pending)
{
    std::size_t end = path.size();
    while (end > 0) {
        std::size_t const slash = path.rfind('/', end - 1);
        std::size_t const begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin)
            pending.push_back(path.substr(begin, end - begin));
        if (slash == std::string::npos)
            break;
        end = slash;
    }
}

// Opens the directory `directoryPart` relative to `base` (or by an absolute
// path) for the *at() calls. The kernel opens it first, with its protections
// for links, and a refusal stands; then it is opened again one component at a
// time, and a symbolic link on the way is followed only when MayFollow its
// owner. `links` counts the links followed.
bool OpenDirectory(int base, std::string const& directoryPart, std::shared_ptr<int const>& result, int& links,
                   FileProblem& problem)
{
    int const probe = ::openat(base, directoryPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) {
        problem = FileProblem::System(errno);
        return false;
    }
    ::close(probe);
    std::vector<std::string> pending;
    PushComponents(directoryPart, pending);
    int const start = ::openat(base, directoryPart[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) {
        problem = FileProblem::System(errno);
        return false;
    }
    std::shared_ptr<int const> at = Own(start);
    while (!pending.empty()) {
        std::string const component = std::move(pending.back());
        pending.pop_back();
        if (component == ".")
            continue;
        std::shared_ptr<int const> entry;
        struct stat status;
        if (!OpenEntry(*at, component, entry, status, problem))
            return false;
        if (S_ISDIR(status.st_mode)) {
            at = std::move(entry);
            continue;
        }
        if (!S_ISLNK(status.st_mode)) {
            problem = FileProblem::System(ENOTDIR);
            return false;
        }
        std::string text;
        if (!ReadLink(*entry, status, *at, component, links, text, problem))
            return false;
        if (text[0] == '/') {
            int const root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) {
                problem = FileProblem::System(errno);
                return false;
            }
            at = Own(root);
        }
        PushComponents(text, pending);
    }
    result = std::move(at);
    return true;
}

// Follows the symbolic links from `name` in `directory`, each only when
// MayFollow its owner, to the first name where no link stands, and replaces
// `directory` and `name` by that directory and name. `links` counts the links
// followed.
bool FollowLinks(std::shared_ptr<int const>& directory, std::string& name, int& links, FileProblem& problem)
{
    for (;;) {
        std::shared_ptr<int const> entry;
        struct stat status;
        FileProblem opened;
        if (!OpenEntry(*directory, name, entry, status, opened)) {
            if (opened.IsMissing())
                return true;
            problem = opened;
            return false;
        }
        if (!S_ISLNK(status.st_mode))
            return true;
        std::string text;
        if (!ReadLink(*entry, status, *directory, name, links, text, problem))
            return false;
        std::string directoryPart;
        Split(text, directoryPart, name);
        if (name.empty()) {
            problem = FileProblem::System(EISDIR);
            return false;
        }
        if (!OpenDirectory(*directory, directoryPart, directory, links, problem))
            return false;
    }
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
        std::shared_ptr<int const> directory;
        int links = 0;
        if (!OpenDirectory(AT_FDCWD, directoryPart, directory, links, problem))
            return false;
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
            // A link whose owner bars it is refused now, as one that leads to
            // a file would be; where else the links lead is a writer's concern.
            std::shared_ptr<int const> at = directory;
            std::string target = name;
            FileProblem followed;
            if (!FollowLinks(at, target, links, followed) && followed.GetKind() == FileProblem::Kind::LinkOwner) {
                problem = followed;
                return false;
            }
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
        // The kernel found the file; the links that lead there are followed
        // again, each one checked, to the file's own directory entry. Where
        // that entry is not the file, the names changed meanwhile.
        FileProblem followed;
        if (!FollowLinks(directory, name, links, followed)) {
            if (followed.GetKind() == FileProblem::Kind::LinkOwner) {
                problem = followed;
                return false;
            }
            continue;
        }
        struct stat entry;
        if (::fstatat(*directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != file.st_dev ||
            entry.st_ino != file.st_ino)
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
    int links = 0;
    if (!FollowLinks(at, entryName, links, problem))
        return false;
    target.directory = std::move(at);
    target.name = std::move(entryName);
    target.path = path;
    return true;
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
