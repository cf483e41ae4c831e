#ifndef VYR_INI_READWHOLEFILE_H
#define VYR_INI_READWHOLEFILE_H

#include "VyrOpcUaAuth/platform/OSFile.h"

#include <cstddef>
#include <memory>

namespace Vyr::Ini {

// Reads the rest of `file`, open for reading, into one buffer from the table
// allocator (huge pages for a large file): on success `text` holds the bytes
// and `size` their number, and the result is true. The buffer has room
// beyond the file's size as it was at Open, which tells its end in one read
// more; a file that grew since is followed into larger buffers. On a failed
// read returns false, with `text` unchanged and `size` unspecified; the
// file's Problem() says why. Prints nothing.
bool ReadWholeFile(OSFile& file, std::shared_ptr<char const>& text, std::size_t& size);

} // namespace Vyr::Ini

#endif
