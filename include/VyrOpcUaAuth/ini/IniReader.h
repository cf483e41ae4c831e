#ifndef VYR_INI_INIREADER_H
#define VYR_INI_INIREADER_H

#include "VyrOpcUaAuth/platform/OSFile.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vyr::Ini {

// Stream reader of INI text. The text format, as read here and as written by
// IniWriter (docs/ini-format.md has the same rules with examples):
//
//  - A file is bytes; nothing is converted, trimmed or quoted.
//  - A line ends at LF, at CR LF (one line end), or at a CR not followed by
//    LF, the last byte of the file included. The last line may lack a line
//    end. Lines are numbered from 1.
//  - Each line is, tested in this order:
//      empty           no byte before the line end        skipped
//      comment         first byte ';'                      skipped
//      section header  first byte '[', last byte ']'       name: the bytes between
//      key line        contains '='                        key: bytes before the first
//                                                          '=', value: bytes after it
//      invalid         anything else                       a structure error
//    A line that contains a NUL byte is invalid, whatever else it holds.
//  - Blanks and tabs are content: "k = v" has the key "k " and the value " v".
//
// The reader reads the file in pieces of at most 200 bytes and reads no
// further than the item it delivers needs, so a caller that stops early
// leaves the rest of the file unread.
class IniReader
{
public:
    // Opens the file at `path`. `ok` tells whether it could be opened; when it
    // could not, a diagnostic says why (ReportOpenFailure) and the reader may
    // only be destroyed. Only a regular file is opened: a directory, FIFO,
    // socket or device is refused without blocking.
    IniReader(std::string const& path, bool& ok);
    ~IniReader();

    IniReader(IniReader const&) = delete;
    IniReader& operator=(IniReader const&) = delete;

    // Delivers the next item: a section header, a key line, or a header
    // together with the key line that follows it (then the key line belongs to
    // the new section). Whether a header comes alone or with its key line
    // depends only on how much of the file has been read; callers give both
    // forms the same meaning.
    //
    // Returns true when a header (gotSection, name into `section`) or a key
    // line (gotKey, into `key` and `value`) or both were delivered; strings
    // that are not delivered keep their values. Returns false at the end of
    // the text with `ok` true, and on a failure with `ok` false: a structure
    // error ("Invalid structure in INI file '<path>' on line <n>.") or a read
    // error ("Cannot read file '<path>': <reason>."), printed as a diagnostic.
    // After a failure the reader may only be destroyed.
    bool ReadItem(bool& ok, std::string& key, std::string& value, std::string& section, bool& gotSection, bool& gotKey);

    // Number of the next line to be examined; 1 after construction. Lines are
    // counted in 64 bits; beyond the largest 32-bit number this stays there.
    std::int32_t LineNumber() const
    {
        return lineNumber > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(lineNumber);
    }

private:
    bool ScanBuffer(bool& ok, std::string& key, std::string& value, std::string& section, bool& gotSection,
                    bool& gotKey);

    OSFile file;
    std::string buffer;             // text read and not yet consumed, from `start` on
    std::size_t start = 0;          // bytes of `buffer` already consumed
    std::size_t knownNoLineEnd = 0; // bytes of the line at `start` known to hold no line end
    std::int64_t lineNumber = 1;
    bool pendingCR = false; // the last scan ended a line at a CR that was the last byte
};

// Prints, as a diagnostic, why the file at `path` could not be opened:
// "Missing configuration file '<path>'." when nothing stands at the path,
// otherwise "Cannot read file '<path>': <reason>." (for example "Permission
// denied", or "it is a FIFO, not a regular file").
void ReportOpenFailure(char const* path, FileProblem const& problem);

// Converts a boolean word: "Y", "YES" and "ON" give true, "N", "NO" and "OFF"
// give false, compared exactly and case-sensitively. Returns false and leaves
// `value` unchanged for any other word.
bool ParseBool(std::string const& word, bool& value);

} // namespace Vyr::Ini

#endif
