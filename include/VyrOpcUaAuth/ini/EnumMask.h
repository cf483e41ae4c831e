#ifndef VYR_INI_ENUMMASK_H
#define VYR_INI_ENUMMASK_H

#include <cstdint>

namespace Vyr::Ini {

// A set of members of an enumeration of `count` members, kept as a 32-bit
// mask: bit i set means member i is in the set. The bit operations do not
// look at the count; an index of 32 or more acts on bit index mod 32.
//
// Reset is the class's one virtual operation; the class has no virtual
// destructor, so it is never deleted through a pointer to a derived class.
#pragma GCC diagnostic push
// Deliberate: a one-slot virtual table (Reset); never deleted polymorphically.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EnumMask
{
public:
    // Stores `count` and starts with the empty set (calls this class's own
    // Reset).
    explicit EnumMask(std::uint32_t count);

    // Empties the set.
    virtual void Reset();

    void SetBit(std::uint32_t index) { mask |= Bit(index); }
    void ClearBit(std::uint32_t index) { mask &= ~Bit(index); }
    bool TestBit(std::uint32_t index) const { return (mask & Bit(index)) != 0; }

    std::uint32_t GetMask() const { return mask; }
    std::uint32_t GetCount() const { return count; }

protected:
    static std::uint32_t Bit(std::uint32_t index) { return std::uint32_t{1} << (index % 32); }

    std::uint32_t mask = 0;
    std::uint32_t count;
};
#pragma GCC diagnostic pop

} // namespace Vyr::Ini

#endif
