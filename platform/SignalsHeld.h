#ifndef VYR_PLATFORM_SIGNALSHELD_H
#define VYR_PLATFORM_SIGNALSHELD_H

#include <csignal>

namespace Vyr {

// Holds signals back in the calling thread for its lifetime and restores the
// thread's mask afterwards; what arrived meanwhile is delivered then. Where
// the mask cannot be changed, nothing is held.
class SignalsHeld
{
public:
    enum class Which {
        // SIGINT, SIGTERM and SIGHUP: a name created meanwhile is registered
        // for removal, or a file rewritten in place is whole, before they can
        // end the process.
        Interruptions,
        // Every signal: a child started meanwhile begins with all of them
        // blocked.
        Every,
    };

    explicit SignalsHeld(Which which);
    ~SignalsHeld();
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;

    // Whether the signals are held (the mask could be changed).
    bool Held() const { return held; }

private:
    sigset_t previous;
    bool held = false;
};

} // namespace Vyr

#endif
