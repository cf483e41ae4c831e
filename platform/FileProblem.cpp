/*
 * Describes why a file operation failed: each factory sets a kind and only the fields that kind
 * uses, Error() maps the kind to an errno value, and Reason() turns it into a sentence for people.
 * Reason() names file types through FileTypeName and looks up a link owner's user name in the user
 * database.
 */
#include "VyrOpcUaAuth/platform/FileProblem.h"

#include "platform/PrintableText.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace Vyr {

FileProblem FileProblem::System(int error)
{
    FileProblem problem;
    problem.kind = Kind::System;
    problem.error = error;
    return problem;
}

FileProblem FileProblem::NotRegular(mode_t type)
{
    FileProblem problem;
    problem.kind = Kind::NotRegular;
    // Only the file-type bits are kept, so Error() and Reason() can compare and name the type
    // without the permission bits.
    problem.type = type & S_IFMT;
    return problem;
}

FileProblem FileProblem::Replaced(mode_t nowThere)
{
    FileProblem problem;
    problem.kind = Kind::Replaced;
    // A `nowThere` of 0 means nothing stands at the name any more; Reason() then reports the file
    // as removed rather than replaced.
    problem.type = nowThere & S_IFMT;
    return problem;
}

FileProblem FileProblem::LinkOwner(std::string link, uid_t owner)
{
    FileProblem problem;
    problem.kind = Kind::LinkOwner;
    problem.type = S_IFLNK;
    problem.link = std::move(link);
    problem.owner = owner;
    return problem;
}

namespace {

// The name of the user `uid` in the user database, or "" when it has none or
// cannot be read. Safe in any thread.
std::string UserName(uid_t uid)
{
    std::vector<char> buffer(1024);
    for (;;) {
        struct passwd entry;
        struct passwd* found = nullptr;
        int const result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles on ERANGE (1024, 2048, … 65536); once it is 65536 bytes, a further
        // ERANGE is not retried and falls through to the empty name.
        if (result == ERANGE && buffer.size() < 65536) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return result == 0 && found != nullptr ? std::string(found->pw_name) : std::string();
    }
}

} // namespace

bool FileProblem::IsMissing() const
{
    return kind == Kind::System && error == ENOENT;
}

int FileProblem::Error() const
{
    switch (kind) {
    case Kind::None:
        return 0;
    case Kind::System:
        return error;
    case Kind::NotRegular:
        // A directory maps to EISDIR; any other type that is not regular (FIFO, device, socket,
        // link) maps to EINVAL.
        return S_ISDIR(type) ? EISDIR : EINVAL;
    case Kind::Replaced:
        return ESTALE;
    case Kind::LinkOwner:
        return EACCES;
    }
    // Reached only for a kind value that none of the cases name.
    return 0;
}

std::string FileProblem::Reason() const
{
    switch (kind) {
    case Kind::None:
        return "no problem";
    case Kind::System:
        return std::strerror(error);
    case Kind::NotRegular:
        return std::string("it is ") + FileTypeName(type) + ", not a regular file";
    case Kind::Replaced:
        if (type == 0)
            return "it was removed while in use";
        if (S_ISREG(type))
            return "it was replaced by another file while in use";
        return std::string("it was replaced by ") + FileTypeName(type) + " while in use";
    case Kind::LinkOwner: {
        std::string const user = UserName(owner);
        // The uid is always given; the user's name is added in parentheses only when the user
        // database has one.
        return "the symbolic link '" + EscapeControlBytes(link) + "' is owned by uid " + std::to_string(owner) +
               (user.empty() ? std::string() : " (" + EscapeControlBytes(user) + ")") +
               ", neither root nor the user running this; it was not followed";
    }
    }
    return std::string();
}

char const* FileTypeName(mode_t type)
{
    switch (type & S_IFMT) {
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFREG:
        return "a regular file";
    default:
        return "an unknown kind of file";
    }
}

} // namespace Vyr
