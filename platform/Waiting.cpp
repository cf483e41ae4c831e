/*
 * Lets a caller retry until a deadline: Pause sleeps between tries, and calls stillWaiting at most
 * once, after a second.
 */
#include "platform/Waiting.h"

#include <thread>

namespace Vyr {

std::function<void()> const Waiting::noOne;

Waiting::Waiting(std::chrono::milliseconds timeout, std::function<void()> const& stillWaiting_)
    : start(Clock::now()), deadline(start + timeout), stillWaiting(stillWaiting_)
{
}

bool Waiting::Pause()
{
    Clock::time_point const now = Clock::now();
    if (now >= deadline)
        return false;
    if (!noted && stillWaiting && now - start >= std::chrono::seconds(1)) {
        noted = true;
        stillWaiting();
    }
    std::this_thread::sleep_for(pause);
    // Doubling stops once the pause reaches 20 ms: 200 µs doubles seven times to 25.6 ms and stays
    // there.
    if (pause < std::chrono::milliseconds(20))
        pause *= 2;
    return true;
}

} // namespace Vyr
