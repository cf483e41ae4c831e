/*
 * Reads an INI file as a stream. ReadItem pulls 200-byte chunks into a buffer, and ScanBuffer
 * parses complete lines from it, returning on each call a header, a key, or a header with the key
 * after it. The offset start marks consumed text, pendingCR carries a carriage return that ended
 * one chunk, and knownNoLineEnd remembers how much of an unfinished line was searched. A failed
 * read or an invalid line sets ok false and stops the items.
 */
#include "VyrOpcUaAuth/ini/IniReader.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "ini/LineGrammar.h"

namespace Vyr::Ini {

namespace {

constexpr int kReadSize = 200;

} // namespace

IniReader::IniReader(std::string const& path, bool& ok) : file(path.c_str())
{
    ok = file.Open(OSFileRead, OSFileOpenExisting);
    if (!ok)
        ReportOpenFailure(file.GetPath(), file.Problem());
}

// Prints nothing unless the diagnostic flag is set, and tells a missing file apart from other
// reasons it could not be read.
void ReportOpenFailure(char const* path, FileProblem const& problem)
{
    if (!(g_dwPrintFlags & kDiagnosticFlag))
        return;
    if (problem.IsMissing())
        dPrint(kDiagnosticLevel, "Missing configuration file '%s'.\n", path);
    else
        dPrint(kDiagnosticLevel, "Cannot read file '%s': %s.\n", path, problem.Reason().c_str());
}

IniReader::~IniReader()
{
    file.Close();
}

bool IniReader::ScanBuffer(bool& ok, std::string& key, std::string& value, std::string& section, bool& gotSection,
                           bool& gotKey)
{
    ok = true;
    gotSection = false;
    gotKey = false;
    if (start == buffer.size())
        return false;
    // The previous line ended on a carriage return that was the buffer's last byte; its line feed,
    // arriving with the next chunk, belongs to that line end and is skipped.
    if (pendingCR && buffer[start] == '\n')
        ++start;
    pendingCR = false;

    std::size_t const size = buffer.size();
    char const* const data = buffer.data();
    std::size_t pos = start; // start of the line being examined
    while (pos < size) {
        // Bytes of an unfinished line already searched are not searched again: with 150 such bytes
        // left from one call, the next starts at start + 150.
        std::size_t const searchFrom = pos == start ? pos + knownNoLineEnd : pos;
        std::size_t const end = FindLineEnd(data, searchFrom, size);
        if (end == size) {
            knownNoLineEnd = size - pos; // an incomplete line waits for more text
            break;
        }
        knownNoLineEnd = 0;
        bool endsAtLastCR = false;
        std::size_t const next = end + LineEndLength(data, end, size, endsAtLastCR);

        ParsedLine const line = ParseLine(data + pos, end - pos);
        if (line.kind == LineKind::Invalid) {
            if (g_dwPrintFlags & kDiagnosticFlag)
                dPrint(kDiagnosticLevel, "Invalid structure in INI file '%s' on line %lld.\n", file.GetPath(),
                       static_cast<long long>(lineNumber));
            ++lineNumber;
            ok = false;
            return false;
        }
        // A second header is left unconsumed, so one call returns at most one section, with the
        // first key that follows it.
        if (line.kind == LineKind::Header && gotSection)
            break; // the next call starts with this header
        pos = next;
        ++lineNumber;
        pendingCR = endsAtLastCR;
        if (line.kind == LineKind::Header) {
            section.assign(line.name.data(), line.name.size());
            gotSection = true;
        } else if (line.kind == LineKind::Key) {
            key.assign(line.key.data(), line.key.size());
            value.assign(line.value.data(), line.value.size());
            gotKey = true;
            break;
        }
    }

    // Drop the consumed text; compact only when that halves the buffer, so a
    // long line is not copied again for every item.
    start = pos;
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    } else if (start > buffer.size() / 2) {
        buffer.erase(0, start);
        start = 0;
    }
    return gotSection || gotKey;
}

bool IniReader::ReadItem(bool& ok, std::string& key, std::string& value, std::string& section, bool& gotSection,
                         bool& gotKey)
{
    if (ScanBuffer(ok, key, value, section, gotSection, gotKey))
        return true;
    if (!ok)
        return false;

    for (;;) {
        char workArea[kReadSize + 1];
        int count = 0;
        if (!file.Read(workArea, kReadSize, &count)) {
            if (g_dwPrintFlags & kDiagnosticFlag)
                dPrint(kDiagnosticLevel, "Cannot read file '%s': %s.\n", file.GetPath(),
                       file.Problem().Reason().c_str());
            ok = false;
            return false;
        }
        // A read of zero bytes is the end of the file.
        if (count == 0)
            break;
        buffer.append(workArea, static_cast<std::size_t>(count));
        if (ScanBuffer(ok, key, value, section, gotSection, gotKey))
            return true;
        if (!ok)
            return false;
    }

    // The end of the file: an unterminated last line is completed.
    if (start == buffer.size())
        return false;
    buffer.append("\r\n");
    return ScanBuffer(ok, key, value, section, gotSection, gotKey);
}

// Accepts only the six exact upper-case words below; anything else returns false and leaves value
// as it was.
bool ParseBool(std::string const& word, bool& value)
{
    static struct
    {
        char const* word;
        bool value;
    } const words[] = {{"Y", true}, {"YES", true}, {"ON", true}, {"N", false}, {"NO", false}, {"OFF", false}};
    for (auto const& candidate : words) {
        if (word == candidate.word) {
            value = candidate.value;
            return true;
        }
    }
    return false;
}

} // namespace Vyr::Ini
