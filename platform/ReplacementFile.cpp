#include "platform/ReplacementFile.h"

#include "platform/SignalsHeld.h"
#include "platform/TemporaryName.h"
#include "platform/TemporaryNames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Vyr {

bool ReplacementFile::Create(FileLocation const& location, mode_t mode, bool unnamedAllowed, FileProblem& problem)
{
    directory = location.Directory();
    if (unnamedAllowed) {
        fd.Reset(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (fd.IsOpen())
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            problem = FileProblem::System(errno);
            return false;
        }
    }
    return CreateNamed(location, mode, problem);
}

// A short temporary name, registered for removal before SIGINT, SIGTERM or
// SIGHUP can see it.
bool ReplacementFile::CreateNamed(FileLocation const& location, mode_t mode, FileProblem& problem)
{
    for (int attempt = 0; attempt < TemporaryName::kAttempts; ++attempt) {
        std::string const candidate = TemporaryName::Beside(location.Name());
        SignalsHeld const interruptions(SignalsHeld::Which::Interruptions);
        fd.Reset(::openat(directory, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.IsOpen()) {
            name = candidate;
            slot = TemporaryNames::Register(directory, name.c_str());
            return true;
        }
        if (errno != EEXIST) {
            problem = FileProblem::System(errno);
            return false;
        }
    }
    problem = FileProblem::System(EEXIST);
    return false;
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
        ::unlinkat(directory, name.c_str(), 0);
        TemporaryNames::Unregister(slot);
        name.clear();
        slot = -1;
    }
    fd.Reset();
}

} // namespace Vyr
