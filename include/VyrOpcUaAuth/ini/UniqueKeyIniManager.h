#ifndef VYR_INI_UNIQUEKEYINIMANAGER_H
#define VYR_INI_UNIQUEKEYINIMANAGER_H

#include "VyrOpcUaAuth/ini/KeyResult.h"
#include "VyrOpcUaAuth/ini/StrictIniManager.h"

#include <string>
#include <vector>

namespace Vyr::Ini {

// The document of an INI file in which a key may stand in only one section,
// addressed by key alone. Each section indexes its keys, so a key operation
// costs one look-up per section, whatever the number of keys (a credentials
// file has three sections); taking an entry out of the middle of a section
// also moves the entries after it, as it always did. Changes made through this class never create a
// second entry with a key; a hand-edited file may still bring the same key in
// two sections, and then FindKey, SetKeyValue and TakeKey act on the first
// occurrence in document order and RenameKey on the last.
//
// A refused operation leaves the document unchanged, and out-parameters are
// written only where an operation's comment says so. The inverse of each
// change, for undoing one whose save failed: TakeKey undoes AddKey; AddKey
// with the returned value and section undoes TakeKey; MoveKey back to the
// returned old section undoes MoveKey; RenameKey with the names exchanged
// undoes RenameKey; SetKeyValue with the returned old value undoes
// SetKeyValue.
//
// The const operations only read: several threads may call them at once on a
// document that no one changes.
class UniqueKeyIniManager : protected StrictIniManager
{
public:
    // Loads the file (any non-empty section name, a key twice in one section
    // fails the load); the allowed list starts empty.
    UniqueKeyIniManager(std::string const& path, bool& ok);
    // Loads the file at `location` (see IniManager).
    UniqueKeyIniManager(FileLocation const& location, FileIdentity expected, bool& ok);
    ~UniqueKeyIniManager() override;

    bool Reload() override;
    bool Save() override;

    // The file the document was last loaded from or saved to (see
    // IniManager), and the path it was found through.
    using IniManager::GetPath;
    using IniManager::KeyPlaces;
    using IniManager::LoadedKeysInSeveralSections;
    using IniManager::LoadedState;

    // Removes every section named in the current allowed list, makes `names`
    // the allowed list, and appends each listed section that is missing,
    // empty, in list order. Sections outside both lists stay.
    void SetAllowedSections(std::vector<std::string> const& names) override;

    // Removes the section `name` with its entries, if there is one.
    void RemoveSection(std::string const& name);

    // The keys of `section`, in order. False, with `keys` empty, when there is
    // no such section.
    bool GetKeys(std::string const& section, std::vector<std::string>& keys);

    // Calls `visit(key)` with each key of `section`, in order, without
    // copying the keys. False, without a call, when there is no such section.
    template <class Visit>
    bool ForEachKey(std::string const& section, Visit visit) const
    {
        IniSection const* found = FindSection(section);
        if (found == nullptr)
            return false;
        for (IniEntry const& entry : found->entries)
            visit(entry.key);
        return true;
    }

    // Calls `visit(key, value)` with each entry of `section`, in order, the
    // value as a std::string_view, without copying. False, without a call,
    // when there is no such section.
    template <class Visit>
    bool ForEachEntry(std::string const& section, Visit visit) const
    {
        IniSection const* found = FindSection(section);
        if (found == nullptr)
            return false;
        for (IniEntry const& entry : found->entries)
            visit(entry.key, entry.value.View());
        return true;
    }

    // Calls `visit(value)` with the value of every entry of every section, as
    // a std::string_view, without copying the values.
    template <class Visit>
    void ForEachValue(Visit visit) const
    {
        for (auto const& section : GetSections()) {
            for (IniEntry const& entry : section->entries)
                visit(entry.value.View());
        }
    }

    // The names of all sections in document order. Always true.
    bool GetSectionNames(std::vector<std::string>& names) const;

    // The keys that stand in more than one section, each once, in the order
    // in which their second entries come in the document; empty for a
    // document that holds every key once, as every document does that only
    // this class's changes made. Until a key is added, removed, renamed or
    // moved through this class's operations, the answer is the one the
    // load's scan found (LoadedKeysInSeveralSections), at no cost; after
    // such a change all keys are written down as 64-bit fingerprints
    // (whatever their section) and compared bucket by bucket, in a time in
    // proportion to their number whatever the number of sections; the keys
    // themselves are compared only when two fingerprints agree.
    std::vector<std::string> KeysInSeveralSections() const;

    // Gives the first entry `key` the value `newValue`. Ok (with `oldValue`)
    // or KeyNotFound.
    KeyResult SetKeyValue(std::string const& key, std::string const& newValue, std::string& oldValue);

    // The section and value of the first entry `key`. Ok (with `section` and
    // `value`) or KeyNotFound.
    KeyResult FindKey(std::string const& key, std::string& section, std::string& value) const;

    // FindKey for a check whose time must not tell whether `key` stands in
    // the document: when it does not, an entry chosen by the key's hash is
    // read as a found one is (its key compared with `key`, its section's name
    // and its value copied into `section` and `value`), and KeyNotFound
    // returned all the same. On KeyNotFound, `section` and `value` are
    // unspecified: never take them for the key's.
    KeyResult FindKeyEvenly(std::string const& key, std::string& section, std::string& value) const;

    // Takes the first entry `key` out of its section. Ok (with `value` and
    // `section`) or KeyNotFound.
    KeyResult TakeKey(std::string const& key, std::string& value, std::string& section);

    // Renames the last entry `oldKey` in place. Ok (also when the names are
    // equal, without looking anything up), KeyExists when any entry has
    // `newKey`, KeyNotFound.
    KeyResult RenameKey(std::string const& oldKey, std::string const& newKey);

    // Appends the entry at the end of `section`. Ok, KeyExists when any entry
    // has `key` (checked before the section), SectionNotFound.
    KeyResult AddKey(std::string const& key, std::string const& section, std::string const& value);

    // Moves the entry `key` to the end of `targetSection`. Ok with
    // `oldSection` the section it came from; Ok with `oldSection` the target
    // when it is in the target already (nothing moves); KeyNotFound;
    // SectionNotFound, with `oldSection` the section that holds the key.
    KeyResult MoveKey(std::string const& key, std::string const& targetSection, std::string& oldSection);

private:
    // FindKeyEvenly in steps (ini/EvenLookup.h).
    friend class EvenLookup;

    // The position of the first entry `key` in document order, with its
    // section in `section`; npos, with `section` unchanged, when there is
    // none.
    std::size_t FindFirst(std::string const& key, IniSection*& section) const;
    std::size_t FindFirst(std::string const& key, std::uint32_t hash, IniSection*& section) const;
};

} // namespace Vyr::Ini

#endif
