#include "platform/PublishChild.h"

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "platform/SameProcessor.h"
#include "platform/SignalsHeld.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vyr {

// Builds that take the steps in the saving thread rather than in a child:
// fuzzing builds, which save thousands of times a second and are never
// killed midway, and ThreadSanitizer builds, whose runtime, run by a child
// that shares this process's memory and the saving thread's state, loses
// track of what the threads saw and reports races that are none.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) || defined(__SANITIZE_THREAD__)
#define VYR_STEPS_IN_THIS_THREAD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VYR_STEPS_IN_THIS_THREAD 1
#endif
#endif

namespace {

#ifndef VYR_STEPS_IN_THIS_THREAD
// The child's part: take the steps, with `steps` shared with the parent.
int TakeStepsInChild(void* steps)
{
    static_cast<PublishSteps*>(steps)->Take();
    return 0;
}
#endif

} // namespace

void PublishChild::Run(PublishSteps& steps)
{
    SignalsHeld const interruptions(SignalsHeld::Which::Interruptions);
#ifdef VYR_STEPS_IN_THIS_THREAD
    steps.Take();
#else
    constexpr std::size_t kStackSize = 256 * 1024;
    void* const stack =
        ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        steps.Take();
        return;
    }
    steps.failedStep = PublishSteps::kLost;
    SameProcessor const sameProcessor;
    pid_t child;
    {
        SignalsHeld const everySignal(SignalsHeld::Which::Every);
        child =
            ::clone(TakeStepsInChild, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &steps);
        // The program may reap children itself; the shared memory has told
        // the outcome (kLost when the child ended before its steps did).
        while (child >= 0 && ::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (child < 0)
        steps.Take();
    ::munmap(stack, kStackSize);
    if (steps.failedStep == PublishSteps::kLost)
        Settle(steps);
#endif
}

void PublishChild::Settle(PublishSteps& steps)
{
    // Without the replacement's status no name can be proved to be it:
    // nothing is removed, and the reason is reported.
    struct stat replacement;
    if (::fstat(steps.file, &replacement) != 0) {
        steps.error = errno;
        return;
    }
    FileIdentity const identity = FileIdentity::Of(replacement);
    struct stat atName;
    if (::fstatat(steps.directory, steps.name, &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileIdentity::Of(atName) == identity) {
        steps.failedStep = PublishSteps::kNone;
        steps.error = 0;
        return;
    }
    struct stat named;
    if (!steps.named && ::fstatat(steps.directory, steps.temporary, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileIdentity::Of(named) == identity)
        ::unlinkat(steps.directory, steps.temporary, 0);
    steps.error = EIO;
}

} // namespace Vyr
