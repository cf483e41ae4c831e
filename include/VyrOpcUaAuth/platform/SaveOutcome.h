#ifndef VYR_PLATFORM_SAVEOUTCOME_H
#define VYR_PLATFORM_SAVEOUTCOME_H

#include "VyrOpcUaAuth/platform/FileProblem.h"

namespace Vyr {

// How a save ended: the new content was published, atomically or by a
// rewrite in place, or it was not, because the save was refused or a step
// failed. The platform reports it; the layers above decide what to tell the
// administrator.
struct SaveOutcome
{
    enum class Kind {
        None,    // no save has ended
        Atomic,  // the new content took the file's place at once
        InPlace, // the file was rewritten in place: not atomic
        Refused, // the name no longer refers to the file found at open, the
                 // new file may not be created, or a symbolic link to it is
                 // not followed; nothing was written
        Failed,  // a step failed; the file is as it was
    };

    Kind kind = Kind::None;
    // Refused or Failed: why.
    FileProblem problem;
    // Atomic: the errno value of the flush of the directory to the disk, 0
    // when it was flushed. The content is in place either way.
    int directoryFlushError = 0;

    bool Published() const { return kind == Kind::Atomic || kind == Kind::InPlace; }

    static SaveOutcome NotSaved(FileProblem const& why)
    {
        SaveOutcome outcome;
        bool const refused =
            why.GetKind() == FileProblem::Kind::Replaced || why.GetKind() == FileProblem::Kind::LinkOwner;
        outcome.kind = refused ? Kind::Refused : Kind::Failed;
        outcome.problem = why;
        return outcome;
    }
};

} // namespace Vyr

#endif
