#ifndef VYR_INI_ONEPASSREWRITE_H
#define VYR_INI_ONEPASSREWRITE_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vyr::Ini {

// One change to one entry of a document.
struct EntryChange
{
    enum class Kind {
        Replace, // the first entry `key` in document order gets newValue(its old value)
        Remove,  // the first entry `key` in document order leaves its section (when newValue is
                 // set, it is asked with the entry's value, and a std::nullopt keeps the entry)
        Append,  // the entry (`key`, newValue("")) goes to the end of `section`; no section may hold `key`
        Move,    // the first entry `key` in document order leaves its section and goes, with
                 // newValue(its old value), to the end of `section` (exactly what
                 // UniqueKeyIniManager::MoveKey then Save writes; an entry already in `section`
                 // stays where it is, with newValue(old))
        Rename,  // the first entry `key` gets the key `newKey` in place, its value newValue(old value)
                 // (exactly what RenameKey then Save writes); NotTaken when any section holds `newKey`
    };
    Kind kind = Kind::Replace;
    std::string key;
    std::string section;
    std::string newKey; // Rename
    // The entry's new value from its old one; std::nullopt declines the
    // change: the pass ends NotTaken, with nothing written.
    std::function<std::optional<std::string>(std::string_view)> newValue;
    // Append: newValue is costly (an Argon2id value): a first read-only scan makes sure that
    // no section holds `key` before newValue is called, so that a refused change never pays for it.
    bool checkBeforeValue = false;
};

enum class OnePassOutcome {
    Saved,    // the file holds the changed document
    NotSaved, // the save failed; a diagnostic said why, and the file is as it was
    NotTaken, // nothing was written or printed; the file is as it was
};

// Saves what a document loaded from the INI file at `location` (only the file
// `expected`, when that is known) would save with `change` made, without
// building the document: the scan of INI text (ini/IniScan.h) reads the file
// block by block, and the rewrite, one of its sinks, writes the saved form of
// each section and key to the file's replacement as it comes. The document is
// the one that UniqueKeyIniManager loads, with `appended` then passed to
// SetAllowedSections: the file's sections in order, then each section of
// `appended` that the file lacks, empty.
//
// NotTaken, before anything is put in place, whenever the document or the
// change would take a decision or a diagnostic: the file does not load
// without one (it cannot be opened or read, holds an invalid line, a key line
// before any header, a header with an empty name, or a key twice in one
// section), a key stands in two sections (the document acts on its first
// entry, which a caller with unique keys may refuse to do), a section's header
// stands twice (the document gathers the section's entries under its first
// header), there is no entry `key` to replace or remove, or the section to
// append to is missing or some section holds `key` already. The caller then
// loads the document and makes the change there, which decides and reports.
// A writer that cannot be opened is NotTaken too; one that fails later gives
// NotSaved, with IniWriter's diagnostic. A Move or Rename is NotTaken when the
// document's MoveKey or RenameKey would refuse it (no entry `key`, no section
// `section`, an entry `newKey`). Any change is NotTaken when newValue
// declines it.
//
// The stretches of the file that the saved form repeats byte for byte (key
// lines and headers ending with CR LF, one after the other) go from the file
// to the replacement by offset, copied by the kernel where it can
// (IniWriter::CopyLines); the file must then still have the size,
// modification and change time it had when it was opened, or the pass is
// NotTaken.
//
// newValue is called at most once. A Move whose new section ends before its
// entry comes reads on from that section's end to the entry, without writing
// and in the same file opened again, to know the entry's value; an Append
// with checkBeforeValue first reads the whole file so, then rewinds the same
// open file for the rewrite.
OnePassOutcome RewriteInOnePass(FileLocation const& location, FileIdentity expected,
                                std::vector<std::string> const& appended, EntryChange const& change);

} // namespace Vyr::Ini

#endif
