#ifndef VYR_PLATFORM_WAITING_H
#define VYR_PLATFORM_WAITING_H

#include <chrono>
#include <functional>

namespace Vyr {

// A wait for something that another process holds (a lock), tried again and
// again with pauses that grow from 200 microseconds to some 25 milliseconds,
// up to a deadline.
class Waiting
{
public:
    // `stillWaiting`, when given, is called once if the wait has lasted a
    // second; it must outlive the wait.
    explicit Waiting(std::chrono::milliseconds timeout, std::function<void()> const& stillWaiting = noOne);

    // Sleeps a little before the next try; false once the deadline has passed.
    bool Pause();

    bool Expired() const { return Clock::now() >= deadline; }

private:
    using Clock = std::chrono::steady_clock;
    static std::function<void()> const noOne;

    Clock::time_point start;
    Clock::time_point deadline;
    std::function<void()> const& stillWaiting;
    std::chrono::microseconds pause{200};
    bool noted = false;
};

} // namespace Vyr

#endif
