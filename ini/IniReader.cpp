#include "VyrOpcUaAuth/ini/IniReader.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstring>

namespace Vyr::Ini {

namespace {

constexpr int kReadSize = 200;

// Position of the first CR or LF in [from, end), or `end`. Two memchr calls,
// the second bounded by the first's result, beat a loop over the bytes.
std::size_t FindLineEnd(std::string const& text, std::size_t from)
{
    char const* const data = text.data();
    std::size_t const end = text.size();
    if (from >= end)
        return end;
    void const* const lf = std::memchr(data + from, '\n', end - from);
    std::size_t const lfAt = lf == nullptr ? end : static_cast<std::size_t>(static_cast<char const*>(lf) - data);
    void const* const cr = std::memchr(data + from, '\r', lfAt - from);
    return cr == nullptr ? lfAt : static_cast<std::size_t>(static_cast<char const*>(cr) - data);
}

} // namespace

IniReader::IniReader(std::string const& path, bool& ok) : file(path.c_str())
{
    Open(ok);
}

IniReader::IniReader(FileLocation const& location, FileIdentity expected, bool& ok) : file(location, expected)
{
    Open(ok);
}

void IniReader::Open(bool& ok)
{
    ok = file.Open(OSFileRead, OSFileOpenExisting);
    if (!ok)
        ReportOpenFailure(file.GetPath(), file.Problem());
}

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
    if (pendingCR && buffer[start] == '\n')
        ++start;
    pendingCR = false;

    std::size_t const size = buffer.size();
    std::size_t pos = start; // start of the line being examined
    while (pos < size) {
        std::size_t const searchFrom = pos == start ? pos + knownNoLineEnd : pos;
        std::size_t const end = FindLineEnd(buffer, searchFrom);
        if (end == size) {
            knownNoLineEnd = size - pos; // an incomplete line waits for more text
            break;
        }
        knownNoLineEnd = 0;
        std::size_t next = end + 1;
        bool endsAtLastCR = false;
        if (buffer[end] == '\r') {
            if (next < size && buffer[next] == '\n')
                ++next;
            else if (next == size)
                endsAtLastCR = true;
        }

        char const* const line = buffer.data() + pos;
        std::size_t const length = end - pos;
        bool const hasNul = std::memchr(line, '\0', length) != nullptr;
        if (!hasNul && (length == 0 || line[0] == ';')) {
            pos = next;
            ++lineNumber;
            pendingCR = endsAtLastCR;
            continue;
        }
        if (!hasNul && length >= 2 && line[0] == '[' && line[length - 1] == ']') {
            if (gotSection)
                break; // the next call starts with this header
            section.assign(line + 1, length - 2);
            gotSection = true;
            pos = next;
            ++lineNumber;
            pendingCR = endsAtLastCR;
            continue;
        }
        char const* const equals = hasNul ? nullptr : static_cast<char const*>(std::memchr(line, '=', length));
        if (equals == nullptr) {
            if (g_dwPrintFlags & kDiagnosticFlag)
                dPrint(kDiagnosticLevel, "Invalid structure in INI file '%s' on line %lld.\n", file.GetPath(),
                       static_cast<long long>(lineNumber));
            ++lineNumber;
            ok = false;
            return false;
        }
        std::size_t const keyLength = static_cast<std::size_t>(equals - line);
        key.assign(line, keyLength);
        value.assign(equals + 1, length - keyLength - 1);
        gotKey = true;
        pos = next;
        ++lineNumber;
        pendingCR = endsAtLastCR;
        break;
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
    ok = true;
    gotSection = false;
    gotKey = false;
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

bool ParseBool(std::string const& word, bool& value)
{
    static char const* const trueWords[] = {"Y", "YES", "ON"};
    static char const* const falseWords[] = {"N", "NO", "OFF"};
    for (char const* candidate : trueWords) {
        if (word == candidate) {
            value = true;
            return true;
        }
    }
    for (char const* candidate : falseWords) {
        if (word == candidate) {
            value = false;
            return true;
        }
    }
    return false;
}

} // namespace Vyr::Ini
