#ifndef VYR_PLATFORM_PUBLISHSTEPS_H
#define VYR_PLATFORM_PUBLISHSTEPS_H

namespace Vyr {

// The two steps that put a replacement in place: a temporary name for it,
// when it has none yet (the link of an unnamed file into the directory), and
// the rename of that name over the file (or, for a new file, to a name that
// must still be free), once the name is seen to lead to the replacement
// still. Take() makes system calls only and touches nothing
// but this object, so a child that shares the process's memory may run it.
struct PublishSteps
{
    enum Step {
        kNone,     // both steps done: the replacement stands at `name`
        kNaming,   // the unnamed replacement could not get `temporary`
        kRenaming, // the rename was refused; a name the steps gave is gone again
        kLost,     // the steps ended before they told their outcome
        kTaken,    // `temporary` leads to another file (anyone who may write the
                   // directory may put one there): nothing was renamed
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
    // Whether `temporary` still leads to the replacement; false with errno
    // 0 when it leads to another file.
    bool StillTheReplacement() const;
    bool Rename();
};

} // namespace Vyr

#endif
