#include "platform/PublishSteps.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyr {

void PublishSteps::Take()
{
    if (!named && !Link()) {
        failedStep = kNaming;
        error = errno;
        return;
    }
    if (!StillTheReplacement()) {
        error = errno;
        failedStep = error == 0 ? kTaken : kRenaming;
        if (!named && error != 0)
            ::unlinkat(directory, temporary, 0);
        return;
    }
    if (!Rename()) {
        failedStep = kRenaming;
        error = errno;
        if (!named)
            ::unlinkat(directory, temporary, 0);
        return;
    }
    failedStep = kNone;
    error = 0;
}

// Gives the unnamed replacement the temporary name: through its descriptor,
// or, where that needs a privilege this process lacks, through /proc.
bool PublishSteps::Link()
{
    int linked = ::linkat(file, "", directory, temporary, AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST)
        linked = ::linkat(AT_FDCWD, self, directory, temporary, AT_SYMLINK_FOLLOW);
    return linked == 0;
}

bool PublishSteps::StillTheReplacement() const
{
    struct stat replacement;
    struct stat there;
    if (::fstat(file, &replacement) != 0 || ::fstatat(directory, temporary, &there, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (replacement.st_dev == there.st_dev && replacement.st_ino == there.st_ino)
        return true;
    errno = 0;
    return false;
}

// Renames the temporary name over the file; a new file takes a name that
// must still be free (by a link and an unlink where the file system has no
// exclusive rename).
bool PublishSteps::Rename()
{
    if (replace)
        return ::renameat(directory, temporary, directory, name) == 0;
    if (::renameat2(directory, temporary, directory, name, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    if (::linkat(directory, temporary, directory, name, 0) != 0)
        return false;
    ::unlinkat(directory, temporary, 0);
    return true;
}

} // namespace Vyr
