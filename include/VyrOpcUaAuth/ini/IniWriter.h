#ifndef VYR_INI_INIWRITER_H
#define VYR_INI_INIWRITER_H

#include "VyrOpcUaAuth/platform/OSFile.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace Vyr::Ini {

// Stream writer of INI text (the format is described in IniReader.h). Every
// line ends with CR LF and is handed to the file at once, in pieces of at
// most 200 bytes. Names, keys, values and texts are written exactly as given:
// nothing is quoted, escaped, trimmed or checked.
//
//     WriteSection(name)    "[" name "]" CR LF
//     WriteKey(key, value)  key "=" value CR LF
//     WriteComment(text)    ";" text CR LF
//     WriteBlankLine()      CR LF
//     WriteLine(text)       text CR LF
//
// The lines written replace the file's whole content when the writer is
// closed (see OSFile): until then, and whenever a write fails, the file stays
// as it was. Use: construct; if `ok`, any sequence of writes; then Close() for
// the result, or simply destroy the writer, which closes it the same way.
class IniWriter
{
public:
    // Opens the file at `path` for a new content. `ok` tells whether that
    // could be done: false when the file can be neither replaced nor
    // rewritten, or, when it does not exist, cannot be created (its directory
    // is missing, say). Nothing is created or changed by opening. On false a
    // diagnostic says why ("Missing configuration file '<path>'." when the
    // directory is missing, "Cannot write file '<path>': <reason>."
    // otherwise) and the writer may only be destroyed.
    //
    // A path that is a symbolic link leading where no file is yet stays a
    // link that leads nowhere until Close(): opening only finds the directory
    // and name the link leads to, and holds that directory. Close() creates
    // the file there, whatever the path leads to by then, and fails, writing
    // nothing, when something stands at that name meanwhile; a writer that
    // never puts its lines in place leaves nothing behind.
    IniWriter(std::string const& path, bool& ok);

    // Whether a failed open prints its diagnostic: a writer that may still
    // be discarded unused opens silently and lets its caller decide.
    enum class OpenFailure { Reported, Silent };

    // Opens the file at `location`; with a known `expected` identity, only
    // that file is replaced (see OSFile).
    IniWriter(FileLocation const& location, FileIdentity expected, bool& ok,
              OpenFailure openFailure = OpenFailure::Reported);

    // Closes the writer if Close() was not called: the lines written take the
    // file's place unless a write failed (a diagnostic then says why) or the
    // writer is destroyed by an exception passing through, which discards
    // them.
    ~IniWriter();

    IniWriter(IniWriter const&) = delete;
    IniWriter& operator=(IniWriter const&) = delete;

    void WriteLine(std::string const& text);
    void WriteSection(std::string const& name);
    void WriteKey(std::string_view key, std::string_view value);
    void WriteComment(std::string const& text);
    void WriteBlankLine();
    // Writes `lines`, whole lines already as the writer puts them (each
    // ending with CR LF), at once.
    void WriteLines(std::string_view lines);
    // Writes the `size` bytes at `offset` of `source`, a file open for
    // reading whose bytes there are whole lines as the writer puts them, as
    // WriteLines would write them; the kernel copies them from file to file
    // where it can, and the place where `source` reads is left alone.
    void CopyLines(OSFile const& source, std::uint64_t offset, std::size_t size);
    // Ends the writer without putting its lines in place: the file stays as
    // it was, and nothing is printed. Close() then returns false.
    void Discard();

    // Puts the lines written in place of the file's content. Returns true
    // when every line was written and the file now holds exactly them; on
    // false the file is as it was before the writer was opened, and a
    // diagnostic ("Cannot write file '<path>': <reason>.") names the reason.
    // A second call, or a call after a failed open, returns false. A save
    // that stands but is weaker than an atomic replacement is told too:
    // "Warning: '<path>' could not be replaced atomically; it was rewritten
    // in place." or "Warning: the directory of '<path>' could not be flushed
    // to disk: <reason>."
    bool Close();

    // After a successful Close(): the state of the file that now holds the
    // lines, and where it stands.
    FileState const& State() const { return file.State(); }
    FileLocation const& Location() const { return file.Location(); }

private:
    void Open(bool& ok, OpenFailure openFailure);
    // Tells the administrator of a save that stands but is not atomic, or
    // whose directory did not reach the disk.
    void WarnOfWeakSave(SaveOutcome const& outcome) const;

    // Writes the parts one after the other, followed by CR LF.
    void EmitLine(std::initializer_list<std::string_view> parts);
    // Hands `size` bytes to the file; false when it took them not all.
    bool Put(char const* data, std::size_t size);

    OSFile file;
    bool open = false;
    int uncaughtAtOpen = 0;
};

} // namespace Vyr::Ini

#endif
