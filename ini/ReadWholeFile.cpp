#include "ini/ReadWholeFile.h"

#include "VyrOpcUaAuth/ini/IniSection.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace Vyr::Ini {

namespace {

constexpr std::size_t kReadSize = 1 << 30;     // bytes asked of the file at a time, at most
constexpr std::size_t kSpareBytes = 64 * 1024; // room beyond the file's size, which tells its end

} // namespace

bool ReadWholeFile(OSFile& file, std::shared_ptr<char const>& text, std::size_t& size)
{
    using Allocator = TableAllocator<char>;
    std::size_t capacity = static_cast<std::size_t>(file.State().size) + kSpareBytes;
    std::unique_ptr<char, std::function<void(char*)>> buffer(
        Allocator().allocate(capacity), [&capacity](char* bytes) { Allocator().deallocate(bytes, capacity); });
    size = 0;
    for (;;) {
        if (size == capacity) {
            // The file grew since it was opened: move to a buffer twice as large.
            std::size_t const larger = capacity * 2;
            char* const moved = Allocator().allocate(larger);
            std::memcpy(moved, buffer.get(), size);
            buffer.reset(moved);
            capacity = larger;
        }
        std::size_t const wanted = std::min(capacity - size, kReadSize);
        int count = 0;
        if (!file.Read(buffer.get() + size, static_cast<int>(wanted), &count))
            return false;
        if (count == 0)
            break;
        size += static_cast<std::size_t>(count);
    }
    std::size_t const allocated = capacity;
    text = std::shared_ptr<char const>(buffer.release(), [allocated](char const* bytes) {
        Allocator().deallocate(const_cast<char*>(bytes), allocated);
    });
    return true;
}

} // namespace Vyr::Ini
