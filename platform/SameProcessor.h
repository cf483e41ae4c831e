#ifndef VYR_PLATFORM_SAMEPROCESSOR_H
#define VYR_PLATFORM_SAMEPROCESSOR_H

#include <sched.h>

namespace Vyr {

// Keeps the calling thread, and so a child it starts, on the processor it
// runs on, and restores its processors afterwards. A process that only waits
// while its child runs is best served by a child started where it ran: the
// scheduler prefers an idle processor for a new process, and waking one (on
// a virtual machine above all) and then waking the parent again from there
// cost about 0.3 ms, a sixteenth of a whole change of a small file. Where the
// processors cannot be read or set, nothing changes.
class SameProcessor
{
public:
    SameProcessor();
    ~SameProcessor();
    SameProcessor(SameProcessor const&) = delete;
    SameProcessor& operator=(SameProcessor const&) = delete;

private:
    cpu_set_t previous;
    bool pinned = false;
};

} // namespace Vyr

#endif
