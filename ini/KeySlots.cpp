/*
 * Big tables come from an allocator that puts 2 MiB or more on huge-page-aligned memory. Around
 * it, KeySlots keeps a linear-probing table of packed hash/position words. Reset sizes the table,
 * Place grows it at three quarters full and Insert probes for a slot. Remove closes the hole by
 * shifting later slots back, and Erase also renumbers the later positions.
 */
#include "ini/KeySlots.h"

#include "VyrOpcUaAuth/ini/IniEntry.h"

#include <cstdlib>
#include <functional>
#include <new>
#include <sys/mman.h>

namespace Vyr::Ini {

namespace {

constexpr std::size_t kSmallest = 8; // slots of a table's first allocation
constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

template <class T>
T* TableAllocator<T>::allocate(std::size_t count)
{
    // Refuses a count whose byte size would wrap around.
    if (count > static_cast<std::size_t>(-1) / sizeof(T))
        throw std::bad_alloc();
    std::size_t const bytes = count * sizeof(T);
    if (bytes < kHugePage)
        return std::allocator<T>().allocate(count);
    // aligned_alloc takes a size that is a multiple of the alignment, so the bytes are rounded up:
    // 3 MiB becomes 4 MiB.
    void* const table = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (table == nullptr)
        throw std::bad_alloc();
    // Only a hint: where the kernel has no huge pages to give, the table
    // takes ordinary ones.
    ::madvise(table, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(table);
}

template <class T>
void TableAllocator<T>::deallocate(T* table, std::size_t count) noexcept
{
    // Takes the same branch as allocate by the same byte threshold, so `count` must be the one
    // that was allocated.
    if (count * sizeof(T) < kHugePage)
        std::allocator<T>().deallocate(table, count);
    else
        std::free(table);
}

// The allocator's members are defined in this file, so each element type it serves is instantiated
// here.
template struct TableAllocator<std::uint64_t>;
template struct TableAllocator<char>;
template struct TableAllocator<IniEntry>;

std::uint32_t KeySlots::Hash(std::string_view key)
{
    std::uint64_t const hash = std::hash<std::string_view>()(key);
    // Folds the upper half into the lower so that all 64 bits affect the slot.
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

void KeySlots::Reset(std::size_t count)
{
    std::size_t size = kSmallest;
    // Doubles from 8 until `count` fills at most three quarters: for 10 entries, 8 slots fail (24
    // < 40) and 16 pass (48 ≥ 40).
    while (size * 3 < count * 4)
        size *= 2;
    slots.assign(size, 0);
    used = 0;
}

void KeySlots::Place(std::uint32_t hash, std::size_t position)
{
    // With 16 slots, the 13th entry gives 52 > 48 and doubles the table to 32. An empty table
    // starts at 8 slots.
    if ((used + 1) * 4 > slots.size() * 3) {
        Table old(slots.empty() ? kSmallest : slots.size() * 2, 0);
        old.swap(slots);
        for (std::uint64_t stored : old) {
            if (stored != 0)
                Insert(stored);
        }
    }
    // The + 1 keeps a stored word nonzero even for hash 0 at position 0, since 0 marks an empty
    // slot.
    Insert((std::uint64_t{hash} << 32) | static_cast<std::uint64_t>(position + 1));
    ++used;
}

void KeySlots::Insert(std::uint64_t stored)
{
    // The mask assumes a power-of-two size, which Reset and the doubling keep.
    std::size_t const mask = slots.size() - 1;
    std::size_t slot = static_cast<std::uint32_t>(stored >> 32) & mask;
    while (slots[slot] != 0)
        slot = (slot + 1) & mask;
    slots[slot] = stored;
}

void KeySlots::Remove(std::uint32_t hash, std::size_t position)
{
    std::uint64_t const wanted = (std::uint64_t{hash} << 32) | static_cast<std::uint64_t>(position + 1);
    std::size_t const mask = slots.size() - 1;
    std::size_t hole = hash & mask;
    // The entry must be in the table: this search stops only on it.
    while (slots[hole] != wanted)
        hole = (hole + 1) & mask;
    // Close the hole: a later slot of the same run moves into it unless its
    // search starts after the hole, so every search still meets its slot
    // before an empty one.
    for (std::size_t slot = (hole + 1) & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
        std::size_t const home = static_cast<std::uint32_t>(slots[slot] >> 32) & mask;
        if (((slot - home) & mask) >= ((slot - hole) & mask)) {
            slots[hole] = slots[slot];
            hole = slot;
        }
    }
    slots[hole] = 0;
    --used;
}

void KeySlots::Erase(std::uint32_t hash, std::size_t position, bool last)
{
    Remove(hash, position);
    if (last)
        return;
    std::uint64_t const removed = static_cast<std::uint64_t>(position + 1);
    for (std::uint64_t& stored : slots) {
        // Empty slots hold 0 and are never changed. Erasing position 2 (stored as 3) turns the
        // stored 6 of position 5 into 5, which is position 4.
        if ((stored & 0xFFFFFFFFu) > removed)
            --stored;
    }
}

} // namespace Vyr::Ini
