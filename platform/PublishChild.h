#ifndef VYR_PLATFORM_PUBLISHCHILD_H
#define VYR_PLATFORM_PUBLISHCHILD_H

#include "platform/PublishSteps.h"

namespace Vyr {

// Takes the publish steps in a child process: whatever ends this process
// meanwhile, SIGKILL included, the child finishes both steps, so the
// temporary name never outlives them. SIGINT, SIGTERM and SIGHUP wait until
// the steps are done in both processes. The child shares this process's
// memory and runs while this one waits (as vfork does), so its cost does not
// grow with the size of the process. Because it runs on this process's
// memory, no handler of the program may ever run in it: it starts with every
// signal blocked and keeps them blocked until it ends; this process holds
// them too while it waits, and gets whatever arrived meanwhile after the
// child is gone. Where no child can be made, the steps are taken here.
//
// Fuzzing builds and ThreadSanitizer builds always take the steps in the
// saving thread (see PublishChild.cpp).
class PublishChild
{
public:
    // Takes the steps. On return `steps` tells the outcome; kLost only when
    // the child ended before its steps did and the names could not tell what
    // it did (Settle).
    static void Run(PublishSteps& steps);

    // After a child that ended without a word: the names tell what it did.
    // When `steps.name` refers to the replacement, the steps are done
    // (kNone). Otherwise a temporary name the child gave the replacement is
    // removed, and the steps stay kLost with the errno to report (EIO, or
    // why the replacement's status could not be read; then nothing is
    // removed).
    static void Settle(PublishSteps& steps);
};

} // namespace Vyr

#endif
