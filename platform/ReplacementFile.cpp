#include "platform/ReplacementFile.h"

#include "platform/SignalsHeld.h"
#include "platform/TemporaryName.h"
#include "platform/TemporaryNames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Vyr {

ReplacementFile::Creation ReplacementFile::Create(FileLocation const& location, mode_t mode, bool unnamedAllowed,
                                                  FileProblem& problem)
{
    directory = location.Directory();
    if (unnamedAllowed) {
        fd.Reset(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (fd.IsOpen())
            return Creation::Made;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            problem = FileProblem::System(errno);
            return Creation::Failed;
        }
    }
    return CreateNamed(location, mode, problem);
}

// A short temporary name, registered for removal before it exists: the
// signals that remove it are held until it is registered and created, or
// neither. Without a free slot no name is created at all.
ReplacementFile::Creation ReplacementFile::CreateNamed(FileLocation const& location, mode_t mode, FileProblem& problem)
{
    for (int attempt = 0; attempt < TemporaryName::kAttempts; ++attempt) {
        std::string const candidate = TemporaryName::Beside(location.Name());
        SignalsHeld const interruptions(SignalsHeld::Which::Interruptions);
        int const registered = TemporaryNames::Register(directory, candidate.c_str());
        if (registered < 0) {
            problem = FileProblem::System(EAGAIN);
            return Creation::NoSlot;
        }
        fd.Reset(::openat(directory, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.IsOpen()) {
            name = candidate;
            slot = registered;
            return Creation::Made;
        }
        int const error = errno;
        TemporaryNames::Unregister(registered); // the name is someone else's, or none
        if (error != EEXIST) {
            problem = FileProblem::System(error);
            return Creation::Failed;
        }
    }
    problem = FileProblem::System(EEXIST);
    return Creation::Failed;
}

void ReplacementFile::Published()
{
    if (!name.empty()) {
        TemporaryNames::Unregister(slot);
        name.clear();
        slot = -1;
    }
}

void ReplacementFile::Discard()
{
    if (!name.empty()) {
        // Forgotten before it goes, with the signals held: a handler never
        // removes the name once it may be someone else's, and a signal that
        // arrives meanwhile ends the process only after it is gone.
        SignalsHeld const interruptions(SignalsHeld::Which::Interruptions);
        TemporaryNames::Unregister(slot);
        ::unlinkat(directory, name.c_str(), 0);
        name.clear();
        slot = -1;
    }
    fd.Reset();
}

} // namespace Vyr
