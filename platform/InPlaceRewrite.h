#ifndef VYR_PLATFORM_INPLACEREWRITE_H
#define VYR_PLATFORM_INPLACEREWRITE_H

#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "platform/Descriptor.h"

#include <string>

namespace Vyr {

// The rewrite of a file's content in place, for a file that cannot be
// replaced: it keeps the file's identity, links and attributes, but is not
// atomic.
class InPlaceRewrite
{
public:
    // Makes `content` the whole content of the file open at `file`: finds a
    // file-size limit and reserves the space first, so that a full disk or a
    // limit fails before a byte changes, then writes, truncates and flushes,
    // with SIGINT, SIGTERM and SIGHUP held back in the calling thread until
    // it is done. On false `problem` tells why, and the old content was put
    // back as well as the system let it.
    static bool Run(Descriptor const& file, std::string const& content, FileProblem& problem);
};

} // namespace Vyr

#endif
