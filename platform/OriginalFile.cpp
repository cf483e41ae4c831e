/*
 * Finds and opens the file a save replaces. Find checks the name without following links and
 * follows at most one link that leads nowhere. It then opens the regular file it finds and records
 * the status read from that descriptor. StillAtName later compares that status with whatever
 * stands at the name. An open descriptor is what makes Exists() true.
 */
#include "platform/OriginalFile.h"

#include <cerrno>
#include <fcntl.h>

namespace Vyr {

bool OriginalFile::Find(FileLocation& location, FileIdentity expected, FileProblem& problem)
{
    // There are at most two passes. The first may move `location` to a link's target; a second
    // link found there ends the loop as Replaced(S_IFLNK).
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat entry;
        if (!location.StatName(entry)) {
            if (errno != ENOENT) {
                problem = FileProblem::System(errno);
                return false;
            }
            // An empty name is accepted only when no particular file was expected. An expected
            // file that has vanished counts as replaced, with mode 0.
            if (expected.known) {
                problem = FileProblem::Replaced(0);
                return false;
            }
            return true;
        }
        if (S_ISLNK(entry.st_mode)) {
            // A link that leads nowhere: the file is created where it leads,
            // in the directory found now, when the content is put in place.
            if (expected.known || attempt > 0)
                break;
            FileLocation target;
            if (!location.FollowLink(target, problem))
                return false;
            location = target;
            continue;
        }
        if (!S_ISREG(entry.st_mode)) {
            problem = expected.known ? FileProblem::Replaced(entry.st_mode) : FileProblem::NotRegular(entry.st_mode);
            return false;
        }
        // O_NOFOLLOW makes the open fail with ELOOP if a link took the file's place after the
        // stat, and that failure is reported as a replacement. O_NONBLOCK keeps a FIFO swapped in
        // meanwhile from blocking the open.
        fd.Reset(::openat(location.Directory(), location.Name().c_str(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd.IsOpen()) {
            problem = errno == ELOOP ? FileProblem::Replaced(S_IFLNK) : FileProblem::System(errno);
            return false;
        }
        // The identity is read through the descriptor, so the check covers exactly the file that
        // was opened.
        if (::fstat(fd.Get(), &status) != 0)
            problem = FileProblem::System(errno);
        else if (!S_ISREG(status.st_mode) || (expected.known && FileIdentity::Of(status) != expected))
            problem = FileProblem::Replaced(status.st_mode);
        else
            return true;
        // Closing the rejected file keeps Exists() false.
        fd.Reset();
        return false;
    }
    problem = FileProblem::Replaced(S_IFLNK);
    return false;
}

bool OriginalFile::StillAtName(FileLocation const& location, FileProblem& problem) const
{
    struct stat now;
    if (!location.StatName(now)) {
        if (errno != ENOENT) {
            problem = FileProblem::System(errno);
            return false;
        }
        if (Exists()) {
            problem = FileProblem::Replaced(0);
            return false;
        }
        return true;
    }
    // Any file now at a name that was empty, or any file with a different identity, counts as
    // replaced.
    if (!Exists() || FileIdentity::Of(now) != FileIdentity::Of(status)) {
        problem = FileProblem::Replaced(now.st_mode);
        return false;
    }
    return true;
}

} // namespace Vyr
