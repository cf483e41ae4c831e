/*
 * Copies owner, group, permission bits and extended attributes from one open file to another.
 * Carry checks what the target already has, sets owner and then mode, and then calls
 * CarryExtended. CarryExtended lists the source's attribute names and copies each value. The first
 * failure stops the copy.
 */
#include "platform/FileAttributes.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace Vyr {

bool FileAttributes::Carry(int from, struct stat const& fromStatus, int to)
{
    struct stat created;
    if (::fstat(to, &created) != 0)
        return false;
    // The owner first: a change of owner clears set-user-ID and set-group-ID
    // bits, which the mode then sets again.
    if ((created.st_uid != fromStatus.st_uid || created.st_gid != fromStatus.st_gid) &&
        ::fchown(to, fromStatus.st_uid, fromStatus.st_gid) != 0)
        return false;
    // The mask keeps the permission and special bits and drops the file-type bits of st_mode.
    if (::fchmod(to, fromStatus.st_mode & 07777) != 0)
        return false;
    return CarryExtended(from, to);
}

bool FileAttributes::CarryExtended(int from, int to)
{
    std::vector<char> names;
    for (;;) {
        // The size is asked first, then the list. ERANGE means the list grew between the two
        // calls, so both are asked again.
        ssize_t const size = ::flistxattr(from, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without them has none to keep
        if (size == 0)
            return true;
        names.resize(static_cast<std::size_t>(size));
        ssize_t const listed = ::flistxattr(from, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        char const* const name = names.data() + at;
        // The list holds names separated by NUL bytes, each stepped over by its length plus its
        // NUL.
        at += std::strlen(name) + 1;
        ssize_t length;
        for (;;) {
            length = ::fgetxattr(from, name, nullptr, 0);
            if (length < 0)
                return false;
            // The buffer is one byte larger than reported. ERANGE means the value grew meanwhile,
            // and its size is asked anew.
            value.resize(static_cast<std::size_t>(length) + 1);
            length = ::fgetxattr(from, name, value.data(), value.size());
            if (length >= 0 || errno != ERANGE)
                break;
        }
        if (length < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
            return false;
    }
    return true;
}

} // namespace Vyr
