#ifndef VYR_PLATFORM_FILEREADER_H
#define VYR_PLATFORM_FILEREADER_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "platform/Descriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace Vyr {

// Hands out the bytes of an existing regular file in the order of the file.
class FileReader
{
public:
    // Opens the regular file at the name of `location`, without blocking and
    // without opening anything else (a FIFO or a device is refused from its
    // directory entry). With a known `expected` identity, only that file. On
    // false `problem` tells why and nothing is open.
    bool Open(FileLocation const& location, FileIdentity expected, FileProblem& problem);

    // Copies up to `size` bytes to `buffer`. On success stores the number of
    // bytes copied in `count`, 0 at the end of the file. On false (a read
    // error) stores 0 in `count` and sets `problem`.
    bool Read(void* buffer, std::size_t size, std::size_t& count, FileProblem& problem);

    // Goes back to the byte at `offset` (0: the file's first), so that its
    // content is read again from the same open file. On false `problem`
    // tells why.
    bool Rewind(std::uint64_t offset, FileProblem& problem);

    // The state of the file at Open.
    FileState const& State() const { return state; }

    // The open file's descriptor, for reads and copies at an offset, which
    // leave the place of Read alone.
    int Handle() const { return fd.Get(); }

    // Whether the open file is still as Open found it: its size, its
    // modification and its change time. On false `problem` tells why
    // (Replaced when the file changed).
    bool Unchanged(FileProblem& problem) const;

private:
    ssize_t ReadOnce(void* destination, std::size_t size, FileProblem& problem) const;

    Descriptor fd;
    FileState state;
    std::string buffer; // bytes read from the system not yet handed out
    std::size_t position = 0;
};

} // namespace Vyr

#endif
