#ifndef VYR_AUTH_ARGON2IDGATE_H
#define VYR_AUTH_ARGON2IDGATE_H

#include <cstddef>

namespace Vyr::Auth::Internal {

// The bound on Argon2id computations at once in the process: every
// VerifyArgon2id and EncodeArgon2id takes a slot first. When all are taken,
// a computation waits in a queue of a bounded size; beyond it, it is refused
// at once (VerifyArgon2id and EncodeArgon2id give false, and
// TakeArgon2idBusy tells the thread). A server can then not be made to hold
// the memory of more computations than it allows, however many checks its
// clients start.

// The queue's size for a bound: this many times the bound.
constexpr std::size_t kArgon2idQueueFactor = 4;

// Sets the bound: at most `parallel` computations at once (0: no bound) and
// at most `queue` waiting. The default: the number of processors, and a
// queue of kArgon2idQueueFactor times that. It applies to every later
// request; computations under way go on.
void SetArgon2idParallel(std::size_t parallel, std::size_t queue);

// The number of processors, at least 1.
std::size_t ProcessorCount();

// One slot, for the lifetime of the object, when it was taken; waits in the
// queue for one when there is room. A thread that holds a slot takes no
// second one: a slot taken within it is taken at once, and its computations
// run in the slot held, one after the other.
class Argon2idSlot
{
public:
    Argon2idSlot();
    ~Argon2idSlot();
    Argon2idSlot(Argon2idSlot const&) = delete;
    Argon2idSlot& operator=(Argon2idSlot const&) = delete;

    bool Taken() const { return taken; }

private:
    bool taken = false;
    bool nested = false; // within a slot that this thread holds
};

// Whether a computation of this thread was refused since the last call; the
// call clears it.
bool TakeArgon2idBusy();

// For tests: the most slots held at once since the last reset, and the
// requests waiting now.
std::size_t Argon2idHighestConcurrency();
void ResetArgon2idHighestConcurrency();
std::size_t Argon2idWaiting();

} // namespace Vyr::Auth::Internal

#endif
