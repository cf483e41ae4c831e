/*
 * Blocks signals on construction and restores the saved mask on destruction, only if blocking
 * succeeded.
 */
#include "platform/SignalsHeld.h"

#include <pthread.h>

namespace Vyr {

SignalsHeld::SignalsHeld(Which which)
{
    sigset_t set;
    if (which == Which::Every) {
        sigfillset(&set);
        // A full set replaces the mask. Below, the three interruptions are added with SIG_BLOCK,
        // so signals already blocked stay blocked.
        held = ::pthread_sigmask(SIG_SETMASK, &set, &previous) == 0;
        return;
    }
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    held = ::pthread_sigmask(SIG_BLOCK, &set, &previous) == 0;
}

SignalsHeld::~SignalsHeld()
{
    if (held)
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace Vyr
