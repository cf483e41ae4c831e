/*
 * Holds a bit mask with a count, starting with every bit cleared.
 */
#include "VyrOpcUaAuth/ini/EnumMask.h"

namespace Vyr::Ini {

EnumMask::EnumMask(std::uint32_t count_) : count(count_)
{
    EnumMask::Reset();
}

void EnumMask::Reset()
{
    mask = 0;
}

} // namespace Vyr::Ini
