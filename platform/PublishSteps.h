#ifndef VYR_PLATFORM_PUBLISHSTEPS_H
#define VYR_PLATFORM_PUBLISHSTEPS_H

namespace Vyr {

// The two steps that put a replacement in place: a temporary name for it,
// when it has none yet (the link of an unnamed file into the directory), and
// the rename of that name over the file (or, for a new file, to a name that
// must still be free). Take() makes system calls only and touches nothing
// but this object, so a child that shares the process's memory may run it.
struct PublishSteps
{
    enum Step {
        kNone,     // both steps done: the replacement stands at `name`
        kNaming,   // the unnamed replacement could not get `temporary`
        kRenaming, // the rename was refused; a name the steps gave is gone again
        kLost,     // the steps ended before they told their outcome
    };

    int directory = -1;
    int file = -1;              // the replacement
    char const* self = nullptr; // "/proc/self/fd/<file>"
    char const* temporary = nullptr;
    char const* name = nullptr;
    bool named = false;   // the replacement has the temporary name already
    bool replace = false; // a file stands at `name` and is replaced
    // The outcome: the step that failed and its errno.
    int failedStep = kNone;
    int error = 0;

    void Take();

private:
    bool Link();
    bool Rename();
};

} // namespace Vyr

#endif
