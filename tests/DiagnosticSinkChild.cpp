// Runs a fixed set of library failures on the files of one directory, so that
// a test can compare where their diagnostics go:
//
//     DiagnosticSinkChild stderr directory   diagnostics on standard error
//     DiagnosticSinkChild sink directory     through a diagnostic sink that
//                                            writes "<level> <line>\n" to
//                                            standard output for each line
//
// The directory holds "structure.ini", whose second line is not an INI line.
// Exits with 0, or with 2 on a usage error or a failed write of a line.
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeFailed = false;

void WriteLineToStandardOutput(void* /*context*/, int level, const char* line, std::size_t length)
{
    std::string const record = std::to_string(level) + " " + std::string(line, length) + "\n";
    if (std::fwrite(record.data(), 1, record.size(), stdout) != record.size())
        writeFailed = true;
}

void ReadToEnd(std::string const& path)
{
    bool ok = false;
    Vyr::Ini::IniReader reader(path, ok);
    std::string key;
    std::string value;
    std::string section;
    bool gotSection = false;
    bool gotKey = false;
    while (ok && reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {}
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "stderr") != 0 && std::strcmp(argv[1], "sink") != 0)) {
        std::fputs("usage: DiagnosticSinkChild stderr|sink directory\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "sink") == 0)
        SetDiagnosticSink(WriteLineToStandardOutput, nullptr);
    std::string const directory = argv[2];

    // A missing file, once with a path longer than any fixed line buffer.
    ReadToEnd(directory + "/missing.ini");
    ReadToEnd(directory + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'f') +
              ".ini");
    // A structure error, read item by item and loaded whole.
    ReadToEnd(directory + "/structure.ini");
    {
        bool loaded = false;
        Vyr::Auth::CredentialStore store(directory + "/structure.ini", loaded, "Salt00");
    }
    // A file that cannot be created.
    {
        bool ok = false;
        Vyr::Ini::IniWriter writer(directory + "/no-such-directory/out.ini", ok);
        if (ok) {
            writer.WriteSection("A");
            writer.Close();
        }
    }

    if (std::fflush(stdout) != 0 || writeFailed)
        return 2;
    return 0;
}
