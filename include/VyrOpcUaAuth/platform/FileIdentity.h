#ifndef VYR_PLATFORM_FILEIDENTITY_H
#define VYR_PLATFORM_FILEIDENTITY_H

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

namespace Vyr {

// Which file a descriptor or a directory entry refers to: its device and
// inode. Two names refer to the same file exactly when their identities are
// equal. A default identity is unknown and equals no file.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static FileIdentity Of(struct stat const& status) { return {status.st_dev, status.st_ino, true}; }

    bool operator==(FileIdentity const& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
    bool operator!=(FileIdentity const& other) const { return !(*this == other); }
};

// What a file was when it was read: its identity, size, and times of last
// modification and of last change to the nanosecond. A file that differs in
// any of them has been replaced or changed since: the time of last change
// also moves when the modification time is set back, and when the file's
// mode or owner changes. A default state is unknown and equals no state.
struct FileState
{
    FileIdentity identity;
    off_t size = 0;
    timespec modified = {0, 0};
    timespec changed = {0, 0};

    static FileState Of(struct stat const& status)
    {
        return {FileIdentity::Of(status), status.st_size, status.st_mtim, status.st_ctim};
    }

    bool operator==(FileState const& other) const
    {
        return identity == other.identity && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
    bool operator!=(FileState const& other) const { return !(*this == other); }
};

} // namespace Vyr

#endif
