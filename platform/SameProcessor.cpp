/*
 * Pins the thread to its current processor, and on destruction restores the saved set only if
 * pinning succeeded.
 */
#include "platform/SameProcessor.h"

#include <cstddef>

namespace Vyr {

SameProcessor::SameProcessor()
{
    int const current = ::sched_getcpu();
    // Any failure here leaves `pinned` false.
    if (current < 0 || current >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof previous, &previous) != 0)
        return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(static_cast<std::size_t>(current), &only);
    pinned = ::sched_setaffinity(0, sizeof only, &only) == 0;
}

SameProcessor::~SameProcessor()
{
    if (pinned)
        ::sched_setaffinity(0, sizeof previous, &previous);
}

} // namespace Vyr
