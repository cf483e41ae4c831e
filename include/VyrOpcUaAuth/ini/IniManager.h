#ifndef VYR_INI_INIMANAGER_H
#define VYR_INI_INIMANAGER_H

#include "VyrOpcUaAuth/ini/IniEntry.h"
#include "VyrOpcUaAuth/ini/IniSection.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vyr::Ini {

// One INI file held in memory as an ordered document of sections and
// key/value entries, bound to the file's path.
//
// Sections keep the order in which they first appeared or were added, entries
// the order within their section; additions go to the end. No two sections
// share a name and no two entries of a section share a key. Names and keys are
// compared byte for byte. Comments and layout are not kept: a save writes the
// document alone, sections separated by one empty line. Each section indexes
// its keys, so a key is found in its section in constant time.
//
// The document remembers which file it was loaded from: the directory that
// holds it (found once per load, see FileLocation) and the file's identity. A
// save replaces that very file in that directory, and fails, writing nothing,
// when another file, a link or nothing stands at its name by then (another
// program replaced or removed it since the load; Reload first). After a
// successful save the document stands for the new file.
class IniManager
{
public:
    using SectionList = std::vector<std::unique_ptr<IniSection>>;

    // Loads the file at `path`; `ok` tells whether the whole file was read.
    // On false the document holds what was read before the failure. The load
    // runs as part of this base's construction, so it uses this class's
    // section rule whatever class is being built. `overwriteExisting` decides
    // what a key met twice in one section does while a file is read: replace
    // the earlier value (true) or fail the read (false).
    IniManager(std::string const& path, bool& ok, bool overwriteExisting);

    // Loads the file at `location` (already found, and perhaps locked, by the
    // caller); with a known `expected` identity, only that file: another one
    // at the name fails the load. Reload reads the name in the same directory
    // again.
    IniManager(FileLocation const& location, FileIdentity expected, bool& ok, bool overwriteExisting);

    IniManager(IniManager const&) = delete;
    IniManager& operator=(IniManager const&) = delete;

    // Whether a section of this name may be added. Here: any non-empty name.
    virtual bool IsSectionAllowed(std::string const& name) const;

protected:
    // Parses the file and adds its sections and entries to the document; what
    // was added before a failure stays. False when the file cannot be opened
    // or read, holds a structure error, a refused section, or (without
    // overwriteExisting) a key twice in one section; the last prints the
    // diagnostic "Repeated key in INI file '<path>' on line <n>." with the
    // line of the second occurrence.
    virtual bool Read();

    // Writes the whole document in place of the file's content. False when
    // that could not be done completely; the file is then as it was.
    virtual bool Write();

public:
    virtual ~IniManager();

    // Replaces the document by a fresh reading of the file. On false the
    // document is exactly as before the call.
    virtual bool Reload();

    // Writes the document to the file (through Write).
    virtual bool Save();

    // Appends an empty section unless the name is refused (false) or exists
    // (true, nothing changes).
    bool AddSection(std::string const& name);

    // Sets `key` in `section`. An existing key gets the value when `overwrite`
    // is true and makes the call fail otherwise; a missing key is appended; a
    // missing section is appended with the entry if its name is allowed.
    bool SetValue(std::string const& section, std::string const& key, std::string const& value, bool overwrite);

    // The entries of the section `name`, in order, owned by the document and
    // valid until the document next changes. A value may be changed through
    // them, a key not: the section's key index would no longer find it. `ok` is false, and the list
    // empty, when there is no such section.
    std::vector<IniEntry*> GetSectionEntries(std::string const& name, bool& ok);

    // Removes the entry `key` from the section `section`; nothing happens when
    // there is none.
    void RemoveKey(std::string const& section, std::string const& key);

    // Copies the value of `key` in `section` into `value`. False, with
    // `value` unchanged, when the section or the key is missing.
    bool GetValue(std::string const& section, std::string const& key, std::string& value) const;

    SectionList const& GetSections() const { return *sections; }

    // The file the document was last loaded from or saved to, as it was then
    // (identity, size, time of last change); unknown before the first
    // successful load or save.
    FileState const& LoadedState() const { return loadedState; }

    // A key that stood in more than one section of the file at the last
    // load, with each place it stood: the section's name and the line, in
    // file order. Found by the load's scan, at no cost when no two keys'
    // fingerprints agree.
    struct KeyPlaces
    {
        std::string key;
        std::vector<std::pair<std::string, std::int64_t>> places;
    };
    std::vector<KeyPlaces> const& LoadedKeysInSeveralSections() const { return loadedSeveral; }

protected:
    SectionList& MutableSections() { return *sections; }
    // Whether a key was added, removed or renamed through this manager's
    // operations since the last load; KeysChanged() says that one was.
    bool KeysChangedSinceLoad() const { return keysChanged; }
    void KeysChanged() { keysChanged = true; }
    // The section of that name, or null.
    IniSection* FindSection(std::string const& name) const;
    std::string const& GetPath() const { return path; }

private:
    std::string path;
    bool overwriteExisting;
    std::unique_ptr<SectionList> sections;
    FileLocation location;  // where the document was loaded from or saved to
    bool pinned = false;    // the location was given: a reload stays with it
    FileIdentity firstLoad; // the file the first load must find, if known
    FileState loadedState;
    std::vector<KeyPlaces> loadedSeveral;
    bool keysChanged = false;
};

} // namespace Vyr::Ini

#endif
