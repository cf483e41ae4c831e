#include "VyrOpcUaAuth/ini/IniWriter.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstring>
#include <exception>

namespace Vyr::Ini {

namespace {
constexpr std::size_t kPieceSize = 200;
constexpr std::size_t kLargestWrite = 1 << 30; // bytes handed to the file at once, at most
} // namespace

IniWriter::IniWriter(std::string const& path, bool& ok) : file(path.c_str())
{
    Open(ok, OpenFailure::Reported);
}

IniWriter::IniWriter(FileLocation const& location, FileIdentity expected, bool& ok, OpenFailure openFailure)
    : file(location, expected)
{
    Open(ok, openFailure);
}

void IniWriter::Open(bool& ok, OpenFailure openFailure)
{
    uncaughtAtOpen = std::uncaught_exceptions();
    open = file.Open(OSFileWrite, OSFileReplace);
    ok = open;
    if (open || openFailure == OpenFailure::Silent || !(g_dwPrintFlags & kDiagnosticFlag))
        return;
    if (file.Problem().IsMissing())
        dPrint(kDiagnosticLevel, "Missing configuration file '%s'.\n", file.GetPath());
    else
        dPrint(kDiagnosticLevel, "Cannot write file '%s': %s.\n", file.GetPath(), file.Problem().Reason().c_str());
}

IniWriter::~IniWriter()
{
    // While an exception passes, the file's own destructor discards the content.
    if (open && std::uncaught_exceptions() <= uncaughtAtOpen)
        Close();
}

void IniWriter::WriteLine(std::string const& text)
{
    EmitLine({text});
}

void IniWriter::EmitLine(std::initializer_list<std::string_view> parts)
{
    // The parts and the line end are gathered into pieces of kPieceSize bytes
    // on the stack, each handed to the file when full, the last one when the
    // line is complete. Most lines fit one piece and are copied once.
    char piece[kPieceSize];
    std::size_t length = 2;
    for (std::string_view part : parts)
        length += part.size();
    if (length <= kPieceSize) {
        std::size_t filled = 0;
        for (std::string_view part : parts) {
            std::memcpy(piece + filled, part.data(), part.size());
            filled += part.size();
        }
        piece[filled] = '\r';
        piece[filled + 1] = '\n';
        Put(piece, length);
        return;
    }
    std::size_t filled = 0;
    auto add = [&](std::string_view part) {
        while (!part.empty()) {
            std::size_t const take = part.size() < kPieceSize - filled ? part.size() : kPieceSize - filled;
            std::memcpy(piece + filled, part.data(), take);
            filled += take;
            part.remove_prefix(take);
            if (filled == kPieceSize) {
                if (!Put(piece, filled))
                    return false;
                filled = 0;
            }
        }
        return true;
    };
    for (std::string_view part : parts) {
        if (!add(part))
            return;
    }
    if (add("\r\n") && filled > 0)
        Put(piece, filled);
}

bool IniWriter::Put(char const* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        int count = 0;
        // A write that fails or makes no progress ends the line; the failure
        // stays with the file and makes Close() fail.
        std::size_t const step = size - written < kLargestWrite ? size - written : kLargestWrite;
        if (!file.Write(data + written, static_cast<int>(step), &count) || count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

void IniWriter::WriteLines(std::string_view lines)
{
    Put(lines.data(), lines.size());
}

void IniWriter::CopyLines(OSFile const& source, std::uint64_t offset, std::size_t size)
{
    // A failure stays with the file and makes Close() fail, as a write's.
    file.CopyFrom(source, offset, size);
}

void IniWriter::Discard()
{
    if (!open)
        return;
    open = false;
    file.Discard();
}

void IniWriter::WriteSection(std::string const& name)
{
    EmitLine({"[", name, "]"});
}

void IniWriter::WriteKey(std::string_view key, std::string_view value)
{
    EmitLine({key, "=", value});
}

void IniWriter::WriteComment(std::string const& text)
{
    EmitLine({";", text});
}

void IniWriter::WriteBlankLine()
{
    EmitLine({});
}

bool IniWriter::Close()
{
    if (!open)
        return false;
    open = false;
    if (file.Close()) {
        WarnOfWeakSave(file.LastSave());
        return true;
    }
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Cannot write file '%s': %s.\n", file.GetPath(), file.Problem().Reason().c_str());
    return false;
}

void IniWriter::WarnOfWeakSave(SaveOutcome const& outcome) const
{
    if (!(g_dwPrintFlags & kDiagnosticFlag))
        return;
    if (outcome.kind == SaveOutcome::Kind::InPlace)
        dPrint(kDiagnosticLevel, "Warning: '%s' could not be replaced atomically; it was rewritten in place.\n",
               file.GetPath());
    else if (outcome.kind == SaveOutcome::Kind::Atomic && outcome.directoryFlushError != 0)
        dPrint(kDiagnosticLevel, "Warning: the directory of '%s' could not be flushed to disk: %s.\n", file.GetPath(),
               std::strerror(outcome.directoryFlushError));
}

} // namespace Vyr::Ini
