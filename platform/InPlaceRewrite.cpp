#include "platform/InPlaceRewrite.h"

#include "platform/SignalsHeld.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Vyr {

bool InPlaceRewrite::Run(Descriptor const& file, std::string const& content, FileProblem& problem)
{
    int errorNumber = 0;
    std::string oldContent;
    if (!file.ReadAll(oldContent, errorNumber)) {
        problem = FileProblem::System(errorNumber);
        return false;
    }
    off_t const oldSize = static_cast<off_t>(oldContent.size());
    off_t const newSize = static_cast<off_t>(content.size());

    // Find a full disk or a file-size limit before a byte changes.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(newSize) > limit.rlim_cur) {
        problem = FileProblem::System(EFBIG);
        return false;
    }
    if (newSize > oldSize && ::fallocate(file.Get(), FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        problem = FileProblem::System(errno);
        return false;
    }

    // No rename makes this write whole: SIGINT, SIGTERM and SIGHUP wait
    // until the file holds the one content or, after a failure, the other.
    SignalsHeld const held(SignalsHeld::Which::Interruptions);
    bool ok = file.WriteAll(content.data(), content.size(), 0, errorNumber);
    if (ok && ::ftruncate(file.Get(), newSize) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (ok && ::fsync(file.Get()) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (ok)
        return true;
    // Put the old content back as well as the system lets us.
    int ignored = 0;
    if (file.WriteAll(oldContent.data(), oldContent.size(), 0, ignored) && ::ftruncate(file.Get(), oldSize) != 0)
        ignored = errno;
    if (::fsync(file.Get()) != 0)
        ignored = errno;
    problem = FileProblem::System(errorNumber);
    return false;
}

} // namespace Vyr
