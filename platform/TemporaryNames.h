#ifndef VYR_PLATFORM_TEMPORARYNAMES_H
#define VYR_PLATFORM_TEMPORARYNAMES_H

namespace Vyr {

// The names of temporary files that stand in a directory while a save is
// under way. While one is registered, a process ended by SIGINT, SIGTERM or
// SIGHUP removes every registered name first and then ends with the same
// signal, so an interrupted save leaves nothing behind. A signal that the
// process ignores stays ignored, and one that the program handles itself is
// left to the program: the names stay, for the process may go on with the
// saves and locks they belong to. The handlers are in place only while a
// name is registered, and one that the program replaced meanwhile is not
// put back.
//
// Registration is safe from several threads; at most kSlots names stand at
// once, and Register() fails beyond that.
class TemporaryNames
{
public:
    static constexpr int kSlots = 16;

    // Registers `name` in the directory `directory` (a descriptor that stays
    // open until Unregister). Returns the slot, or -1 when all are in use (or
    // the name is longer than NAME_MAX): then the name is not protected, and
    // must not be created.
    static int Register(int directory, char const* name);

    // Forgets the slot; the name is no longer removed at a signal.
    static void Unregister(int slot);
};

} // namespace Vyr

#endif
