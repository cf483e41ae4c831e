#ifndef VYR_PLATFORM_ORIGINALFILE_H
#define VYR_PLATFORM_ORIGINALFILE_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "platform/Descriptor.h"

#include <sys/stat.h>

namespace Vyr {

// The file that a save replaces: found at its name, opened for writing (which
// proves that this process may write it) and checked to be the expected one;
// or nothing, when the save creates the file.
class OriginalFile
{
public:
    // Looks at what stands at the name of `location`. A regular file is
    // opened for writing; nothing there means a new file (Exists() false). A
    // symbolic link that leads nowhere makes `location` the place it leads
    // to, where the file is created later. With a known `expected` identity,
    // only that file is accepted. On false `problem` tells why, and
    // `location` may already be the place a link leads to.
    bool Find(FileLocation& location, FileIdentity expected, FileProblem& problem);

    bool Exists() const { return fd.IsOpen(); }
    // The file open for reading and writing; not open when it does not exist.
    Descriptor const& File() const { return fd; }
    // Its status when it was found.
    struct stat const& Status() const { return status; }

    // Whether the name still refers to this file, or still to nothing when
    // the file is new. On false `problem` tells why (Replaced when something
    // else stands there now).
    bool StillAtName(FileLocation const& location, FileProblem& problem) const;

private:
    Descriptor fd;
    struct stat status
    {
    };
};

} // namespace Vyr

#endif
