#ifndef VYR_INI_INIWRITER_H
#define VYR_INI_INIWRITER_H

#include "VyrOpcUaAuth/platform/OSFile.h"

#include <cstddef>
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
// The lines written replace the file's whole content, and only once Close()
// succeeds (see OSFile): until then, and whenever writing fails, the file
// stays as it was.
class IniWriter
{
public:
    // Opens the file at `path` for a new content. `ok` tells whether that
    // could be done; when it could not, "Missing configuration file '<path>'."
    // is printed as a diagnostic and the writer may only be destroyed.
    IniWriter(std::string const& path, bool& ok);

    // Discards whatever was written unless Close() was called.
    ~IniWriter();

    IniWriter(IniWriter const&) = delete;
    IniWriter& operator=(IniWriter const&) = delete;

    void WriteLine(std::string const& text);
    void WriteSection(std::string const& name);
    void WriteKey(std::string const& key, std::string const& value);
    void WriteComment(std::string const& text);
    void WriteBlankLine();

    // Puts the lines written in place of the file's content. Returns true
    // when every line was written and the file now holds exactly them; on
    // false the file is as it was before the writer was opened, and a
    // diagnostic names the reason.
    bool Close();

private:
    // Writes the parts one after the other, followed by CR LF.
    void EmitLine(std::initializer_list<std::string_view> parts);
    // Hands `size` bytes to the file; false when it took them not all.
    bool Put(char const* data, std::size_t size);

    OSFile file;
    bool open = false;
};

} // namespace Vyr::Ini

#endif
