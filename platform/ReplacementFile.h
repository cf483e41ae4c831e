#ifndef VYR_PLATFORM_REPLACEMENTFILE_H
#define VYR_PLATFORM_REPLACEMENTFILE_H

#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "platform/Descriptor.h"

#include <string>
#include <sys/types.h>

namespace Vyr {

// The new file that receives a save's content, in the directory of the file
// it is to replace: without a name where the file system allows it
// (O_TMPFILE), otherwise under a short temporary name that SIGINT, SIGTERM
// and SIGHUP remove (TemporaryNames) for as long as it stands. Discarded when
// its owner ends, unless it was published.
class ReplacementFile
{
public:
    ReplacementFile() = default;
    ~ReplacementFile() { Discard(); }
    ReplacementFile(ReplacementFile const&) = delete;
    ReplacementFile& operator=(ReplacementFile const&) = delete;

    enum class Creation {
        Made,
        Failed, // the directory refused it
        NoSlot, // a name would be needed, and no slot is free to protect it
                // against signals (EAGAIN); another try later may succeed
    };

    // Creates the file beside the name of `location`, whose directory must
    // stay open while this file is in use, with permission bits `mode` (less
    // the umask). Unless Made, `problem` tells why and nothing was created.
    Creation Create(FileLocation const& location, mode_t mode, bool unnamedAllowed, FileProblem& problem);

    bool IsOpen() const { return fd.IsOpen(); }
    Descriptor const& File() const { return fd; }
    // The temporary name; empty while the file has none.
    std::string const& Name() const { return name; }

    // The file now stands at its final name: the temporary name is gone and
    // no longer removed at a signal.
    void Published();

    // Removes the temporary name, if any, and closes the file.
    void Discard();

private:
    Creation CreateNamed(FileLocation const& location, mode_t mode, FileProblem& problem);

    Descriptor fd;
    int directory = -1;
    std::string name; // empty while the file has no name
    int slot = -1;    // the registration of `name` for removal at a signal
};

} // namespace Vyr

#endif
