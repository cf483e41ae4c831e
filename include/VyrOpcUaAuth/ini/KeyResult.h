#ifndef VYR_INI_KEYRESULT_H
#define VYR_INI_KEYRESULT_H

namespace Vyr::Ini {

// Result of the key operations of UniqueKeyIniManager.
enum KeyResult : int {
    Ok = 0,              // done, or nothing had to be done
    KeyNotFound = 1,     // no entry has the key
    KeyExists = 2,       // the key to be added or given is present in some section
    SectionNotFound = 3, // the named section does not exist
};

// True exactly for Ok.
inline bool IsSuccess(int code)
{
    return code == Ok;
}

} // namespace Vyr::Ini

#endif
