#include "platform/TemporaryNames.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace Vyr {

namespace {

struct Slot
{
    std::atomic<bool> used{false};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};

int const kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

Slot slots[TemporaryNames::kSlots];
std::mutex registration;
int registered = 0;                        // guarded by `registration`
struct sigaction previous[kSignalCount];   // the actions the handlers replaced
std::atomic<bool> installed[kSignalCount]; // whether a handler of ours is in place

void RemoveAndResignal(int signalNumber)
{
    int const savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.used.load(std::memory_order_acquire))
            ::unlinkat(slot.directory, slot.name, 0);
    }
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signalNumber) {
            // Back to what the program had, then the signal once more: it is
            // delivered when this handler returns.
            ::sigaction(signalNumber, &previous[i], nullptr);
            installed[i].store(false, std::memory_order_release);
        }
    }
    ::raise(signalNumber);
    errno = savedErrno;
}

void InstallHandlers()
{
    for (int i = 0; i < kSignalCount; ++i) {
        // Only a signal that ends the process removes the names: one that
        // the process ignores ends nothing, and after a handler of the
        // program's own the process may go on with its saves and its locks.
        struct sigaction current;
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemoveAndResignal;
        sigfillset(&action.sa_mask);
        if (::sigaction(kSignals[i], &action, &previous[i]) == 0)
            installed[i].store(true, std::memory_order_release);
    }
}

void RestoreHandlers()
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (!installed[i].exchange(false))
            continue;
        // A handler that the program set meanwhile stays.
        struct sigaction current;
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == RemoveAndResignal)
            ::sigaction(kSignals[i], &previous[i], nullptr);
    }
}

} // namespace

int TemporaryNames::Register(int directory, char const* name)
{
    std::size_t const length = std::strlen(name);
    if (length > NAME_MAX)
        return -1;
    std::lock_guard<std::mutex> lock(registration);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots[i];
        if (slot.used.load(std::memory_order_relaxed))
            continue;
        if (registered == 0)
            InstallHandlers();
        ++registered;
        slot.directory = directory;
        std::memcpy(slot.name, name, length + 1);
        slot.used.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void TemporaryNames::Unregister(int slot)
{
    if (slot < 0 || slot >= kSlots)
        return;
    std::lock_guard<std::mutex> lock(registration);
    if (!slots[slot].used.exchange(false))
        return;
    if (--registered == 0)
        RestoreHandlers();
}

} // namespace Vyr
