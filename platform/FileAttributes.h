#ifndef VYR_PLATFORM_FILEATTRIBUTES_H
#define VYR_PLATFORM_FILEATTRIBUTES_H

#include <sys/stat.h>

namespace Vyr {

// What a replacement takes over from the file it replaces.
class FileAttributes
{
public:
    // Gives the file open at `to` the owner, group and permission bits in
    // `fromStatus` and every extended attribute of the file open at `from`
    // that this process can read (POSIX ACLs among them). False, with errno
    // set where the system set it, when one of them cannot be given; `to`
    // may then have some of them.
    static bool Carry(int from, struct stat const& fromStatus, int to);

private:
    static bool CarryExtended(int from, int to);
};

} // namespace Vyr

#endif
