#ifndef VYR_INI_ENTRYTEXT_H
#define VYR_INI_ENTRYTEXT_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace Vyr::Ini {

// The bytes of a key or a value of an INI document, read as a
// std::string_view. A loaded entry refers to the text of the file it was read
// from, which its section keeps alive (IniSection::loadedText), so that a
// load makes no allocation per entry; a loaded text of at most 15 bytes (a
// user name) is kept within the object instead, so that comparing it with a
// key looked for reads no other memory. Any bytes given to it later
// (assigned, constructed, copied) are its own. Moving keeps what it refers
// to, so a moved entry borrowing the loaded text stays valid only while that
// text lives: take entries out of a section with IniSection::Take, which
// hands out owned bytes. A view of a text kept within the object ends when
// the object moves. 16 bytes; a copy never refers to another's bytes.
class EntryText
{
public:
    EntryText() noexcept = default;
    EntryText(std::string_view text) { Assign(text); }
    EntryText(std::string const& text) { Assign(text); }
    EntryText(char const* text) { Assign(text); }
    EntryText(EntryText const& other) { Assign(other.View()); }
    EntryText(EntryText&& other) noexcept : bytes(other.bytes), sizeAndOwner(other.sizeAndOwner)
    {
        other.bytes = kNothing;
        other.sizeAndOwner = 0;
    }
    ~EntryText() { Release(); }

    // Refers to `text` without copying it; `text` must outlive this object
    // and every object it is moved to.
    static EntryText Borrow(std::string_view text) noexcept
    {
        EntryText borrowed;
        borrowed.bytes = text.data();
        borrowed.sizeAndOwner = text.size();
        return borrowed;
    }

    // A key or value as a load reads it from `text`: kept within the object
    // when it is short enough, borrowed otherwise; `text` must then outlive
    // this object and every object it is moved to.
    static EntryText Loaded(std::string_view text) noexcept
    {
        if (text.size() > kWithinCapacity)
            return Borrow(text);
        EntryText within;
        char* const storage = reinterpret_cast<char*>(&within);
        std::memcpy(storage, text.data(), text.size());
        storage[kWithinCapacity] = static_cast<char>(kWithinTag | text.size());
        return within;
    }

    EntryText& operator=(EntryText const& other);
    EntryText& operator=(EntryText&& other) noexcept;
    EntryText& operator=(std::string_view text);
    EntryText& operator=(std::string const& text) { return *this = std::string_view(text); }
    EntryText& operator=(char const* text) { return *this = std::string_view(text); }

    char const* data() const noexcept { return Within() ? reinterpret_cast<char const*>(this) : bytes; }
    std::size_t size() const noexcept
    {
        return Within() ? static_cast<std::size_t>(sizeAndOwner >> kTagShift) & kWithinCapacity
                        : sizeAndOwner & ~kOwned;
    }
    bool empty() const noexcept { return size() == 0; }
    // Whether the bytes are this object's own, on the heap, rather than the
    // loaded text's; an empty text has none. data() is never null.
    bool Owned() const noexcept { return (sizeAndOwner & kOwned) != 0; }

    std::string_view View() const noexcept { return std::string_view(data(), size()); }
    operator std::string_view() const noexcept { return View(); }
    operator std::string() const { return std::string(View()); }
    std::string substr(std::size_t position, std::size_t count = std::string::npos) const
    {
        return std::string(View().substr(position, count));
    }

    // Makes the bytes this object's own, copying them when they are borrowed.
    void Own();

private:
    static constexpr std::size_t kOwned = ~(~std::size_t{0} >> 1);
    // A text kept within the object fills its first bytes; the last byte,
    // the top byte of sizeAndOwner, holds kWithinTag and the size. No size
    // of a text on the heap or borrowed reaches that bit.
    static constexpr std::size_t kWithinCapacity = 15;
    static constexpr int kTagShift = 56;
    static constexpr unsigned kWithinTag = 0x40;
    bool Within() const noexcept { return (sizeAndOwner >> kTagShift & kWithinTag) != 0; }
    static constexpr char const* kNothing = ""; // the bytes of every empty text

    void Assign(std::string_view text);
    void Release() noexcept;

    char const* bytes = kNothing;
    std::size_t sizeAndOwner = 0; // the size, and kOwned when the bytes are owned
};

static_assert(sizeof(EntryText) == 16 && sizeof(std::size_t) == 8, "a text within the object takes its 16 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the top byte of sizeAndOwner is the object's last");

inline bool operator==(EntryText const& a, EntryText const& b) noexcept
{
    return a.View() == b.View();
}
inline bool operator==(EntryText const& a, std::string_view b) noexcept
{
    return a.View() == b;
}
inline bool operator==(std::string_view a, EntryText const& b) noexcept
{
    return a == b.View();
}
inline bool operator==(EntryText const& a, std::string const& b) noexcept
{
    return a.View() == std::string_view(b);
}
inline bool operator==(std::string const& a, EntryText const& b) noexcept
{
    return std::string_view(a) == b.View();
}
inline bool operator==(EntryText const& a, char const* b) noexcept
{
    return a.View() == std::string_view(b);
}
inline bool operator==(char const* a, EntryText const& b) noexcept
{
    return std::string_view(a) == b.View();
}
template <class T>
bool operator!=(EntryText const& a, T const& b) noexcept
{
    return !(a == b);
}
template <class T>
bool operator!=(T const& a, EntryText const& b) noexcept
{
    return !(a == b);
}
inline bool operator!=(EntryText const& a, EntryText const& b) noexcept
{
    return !(a == b);
}
inline bool operator<(EntryText const& a, EntryText const& b) noexcept
{
    return a.View() < b.View();
}

inline std::string operator+(std::string text, EntryText const& tail)
{
    return text.append(tail.data(), tail.size());
}
inline std::string operator+(char const* head, EntryText const& tail)
{
    return std::string(head).append(tail.data(), tail.size());
}
inline std::string operator+(EntryText const& head, std::string const& tail)
{
    return std::string(head.View()).append(tail);
}
inline std::string operator+(EntryText const& head, char const* tail)
{
    return std::string(head.View()).append(tail);
}

} // namespace Vyr::Ini

#endif
