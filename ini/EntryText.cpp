/*
 * Keeps text either borrowed from elsewhere or copied into its own array, packing the length and
 * an ownership flag into sizeAndOwner; only owned arrays are freed.
 */
#include "VyrOpcUaAuth/ini/EntryText.h"

#include <cstring>
#include <new>

namespace Vyr::Ini {

EntryText& EntryText::operator=(EntryText const& other)
{
    if (this != &other)
        *this = other.View();
    return *this;
}

EntryText& EntryText::operator=(EntryText&& other) noexcept
{
    if (this != &other) {
        Release();
        bytes = other.bytes;
        sizeAndOwner = other.sizeAndOwner;
        // Emptying the source keeps its later Release from freeing the array now held here.
        other.bytes = kNothing;
        other.sizeAndOwner = 0;
    }
    return *this;
}

EntryText& EntryText::operator=(std::string_view text)
{
    // `text` may be this object's own bytes: copy before releasing them.
    EntryText copy(text);
    return *this = std::move(copy);
}

void EntryText::Own()
{
    if (!Owned())
        Assign(View());
}

void EntryText::Assign(std::string_view text)
{
    // A length reaching kOwned would collide with the ownership flag, so it is refused as an
    // allocation failure.
    if (text.size() >= kOwned)
        throw std::bad_alloc();
    // Assign runs on an empty or a borrowing object only.
    if (text.empty()) {
        bytes = kNothing;
        sizeAndOwner = 0;
        return;
    }
    char* const copy = new char[text.size()];
    std::memcpy(copy, text.data(), text.size());
    bytes = copy;
    sizeAndOwner = text.size() | kOwned;
}

void EntryText::Release() noexcept
{
    if (Owned())
        delete[] bytes;
    bytes = kNothing;
    sizeAndOwner = 0;
}

} // namespace Vyr::Ini
