#include "ini/IniWriter.h"

#include "platform/DebugPrint.h"

#include <cstring>

namespace Vyr::Ini {

namespace {
constexpr std::size_t kPieceSize = 200;
}

IniWriter::IniWriter(std::string const& path, bool& ok) : file(path.c_str())
{
    ok = true;
    open = file.Open(OSFileWrite, OSFileReplace);
    if (!open) {
        if (g_dwPrintFlags & kDiagnosticFlag)
            dPrint(kDiagnosticLevel, "Missing configuration file '%s'.\n", path.c_str());
        ok = false;
    }
}

IniWriter::~IniWriter()
{
    // OSFile discards a content that was not closed successfully.
}

void IniWriter::WriteLine(std::string const& text)
{
    line.assign(text);
    EmitLine();
}

void IniWriter::EmitLine()
{
    line.append("\r\n");
    std::size_t written = 0;
    while (written < line.size()) {
        std::size_t const remaining = line.size() - written;
        int const piece = static_cast<int>(remaining < kPieceSize ? remaining : kPieceSize);
        int count = 0;
        // A write that fails or makes no progress ends the line; the failure
        // stays with the file and makes Close() fail.
        if (!file.Write(line.data() + written, piece, &count) || count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

void IniWriter::WriteSection(std::string const& name)
{
    line.assign(1, '[').append(name).append(1, ']');
    EmitLine();
}

void IniWriter::WriteKey(std::string const& key, std::string const& value)
{
    line.assign(key).append(1, '=').append(value);
    EmitLine();
}

void IniWriter::WriteComment(std::string const& text)
{
    line.assign(1, ';').append(text);
    EmitLine();
}

void IniWriter::WriteBlankLine()
{
    line.clear();
    EmitLine();
}

bool IniWriter::Close()
{
    if (!open)
        return false;
    open = false;
    if (file.Close())
        return true;
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Cannot write file '%s': %s.\n", file.GetPath(), std::strerror(file.Error()));
    return false;
}

} // namespace Vyr::Ini
