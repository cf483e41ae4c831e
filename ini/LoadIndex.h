#ifndef VYR_INI_LOADINDEX_H
#define VYR_INI_LOADINDEX_H

#include "VyrOpcUaAuth/ini/IniManager.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace Vyr::Ini {

// Hash index over a document's section names, kept while a file is loaded so
// that every item finds its section in constant time (each section indexes its
// own keys). It answers exactly what a scan in document order would, since
// names are unique among sections. Valid only while sections are added to the
// document through this index alone.
class LoadIndex
{
public:
    explicit LoadIndex(IniManager::SectionList const& sections);

    // The section of that name, or null.
    IniSection* FindSection(std::string const& name);
    // Call after appending `section` to the document.
    void AddSection(IniSection* section);

private:
    std::unordered_map<std::string_view, IniSection*> byName;
    IniSection* last = nullptr; // the section asked for last; items come in runs
};

// Loads the file at `location` (only the file `expected`, when that is known)
// into `sections`, which must be empty, when that can be decided without a
// diagnostic: the file is a regular one that opens and reads to its end,
// every line is empty, a comment, a header or a key line (the line grammar
// of ini/LineGrammar.h, which the stream reader uses too), every new section
// name is allowed by `manager`'s rule, and no key occurs twice in a section. The document is then exactly
// what an item by item load would build, its sections' key indexes included,
// and `state` is the file's state. Returns false, with `sections` to be
// discarded and nothing printed, in every other case; `state` then tells which
// file was opened, if one was, so that the caller loads the same file item by
// item, which decides the outcome and reports it. The file is read whole into
// one buffer, which every section keeps (IniSection::loadedText) and every
// entry's key and value refer to: no allocation per entry. Keys are appended
// unchecked while the lines are split; each section's key index is built
// afterwards, with the probes of the next keys fetched ahead, and finds any
// repeat.
bool LoadWithoutRepeats(FileLocation const& location, FileIdentity expected, IniManager const& manager,
                        IniManager::SectionList& sections, FileState& state);

} // namespace Vyr::Ini

#endif
