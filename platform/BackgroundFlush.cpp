#include "platform/BackgroundFlush.h"

#include "platform/SignalsHeld.h"

#include <cerrno>
#include <exception>
#include <pthread.h>
#include <unistd.h>

namespace Vyr {

void BackgroundFlush::Request(int descriptor)
{
    std::lock_guard<std::mutex> const lock(mutex);
    if (finished)
        return;
    file = descriptor;
    requested = true;
    if (thread.joinable()) {
        wake.notify_one();
        return;
    }
    // The thread starts with every signal blocked, and the writer's own
    // mask is put back at once.
    SignalsHeld const held(SignalsHeld::Which::Every);
    if (!held.Held()) {
        finished = true;
        return;
    }
    try {
        thread = std::thread(&BackgroundFlush::Run, this);
        // Named for ps, top and a debugger; a name refused changes nothing.
        ::pthread_setname_np(thread.native_handle(), kThreadName);
    } catch (std::exception const&) {
        // No thread (none could start, or no memory for its state): the
        // final fsync does it all.
        finished = true;
    }
}

int BackgroundFlush::Error()
{
    std::lock_guard<std::mutex> const lock(mutex);
    return error;
}

int BackgroundFlush::Finish()
{
    {
        std::lock_guard<std::mutex> const lock(mutex);
        finished = true;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
    return error;
}

void BackgroundFlush::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return requested || finished; });
        if (finished)
            return;
        requested = false;
        int const descriptor = file;
        lock.unlock();
        int result;
        do {
            result = ::fdatasync(descriptor);
        } while (result != 0 && errno == EINTR);
        int const failure = result == 0 ? 0 : errno;
        lock.lock();
        if (error == 0)
            error = failure;
    }
}

} // namespace Vyr
