// The configuration lookup on arbitrary bytes: its result, the credentials
// path, the salt and its console text must follow from a whole-text parse of
// the same bytes, early stop and relative paths included.

#include "FuzzSupport.h"
#include "IniTextModel.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "tool/ToolConfig.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace VyrFuzz;

namespace {

StdoutCapture* capture = nullptr;

struct Lookup
{
    bool found = false;
    std::string credentialsPath;
    std::string salt;
    std::string output;
};

// Y, YES, ON and N, NO, OFF, exactly.
bool BooleanWord(std::string const& word, bool& value)
{
    if (word == "Y" || word == "YES" || word == "ON")
        value = true;
    else if (word == "N" || word == "NO" || word == "OFF")
        value = false;
    else
        return false;
    return true;
}

Lookup ExpectedLookup(std::string const& text, std::string const& configPath)
{
    Lookup expected;
    IniTextModel const model = ParseWholeText(text, "UNKNOWN");
    bool useRelative = false;
    bool metRelative = false;
    bool metPath = false;
    bool metSalt = false;
    bool stoppedEarly = false;
    for (IniFact const& fact : model.facts) {
        if (fact.isHeader)
            continue;
        if (fact.section == "APPLICATION" && fact.key == "USE_RELATIVE_PATH") {
            metRelative = true;
            if (!fact.value.empty() && !BooleanWord(fact.value, useRelative))
                return expected;
        } else if (fact.section == "AUTH" && fact.key == "CREDENTIALS_INI_PATH") {
            metPath = true;
            if (!fact.value.empty())
                expected.credentialsPath = fact.value;
        } else if (fact.section == "AUTH" && fact.key == "OPTIONAL_ENCODING_SALT") {
            metSalt = true;
            if (!fact.value.empty())
                expected.salt = fact.value;
        }
        if (metRelative && metPath && metSalt) {
            stoppedEarly = true;
            break;
        }
    }
    if (!stoppedEarly && model.errorLine != 0)
        return expected;
    if (expected.credentialsPath.empty()) {
        expected.output = "Parameter CREDENTIALS_INI_PATH was not found.\n\n";
        return expected;
    }
    std::size_t const slash = configPath.find_last_of("/\\");
    if (useRelative && slash != std::string::npos && slash > 0)
        expected.credentialsPath = configPath.substr(0, slash + 1) + expected.credentialsPath;
    expected.found = true;
    return expected;
}

std::string Show(Lookup const& lookup)
{
    return std::string(lookup.found ? "true" : "false") + ", path '" + Escape(lookup.credentialsPath) + "', salt '" +
           Escape(lookup.salt) + "', output '" + Escape(lookup.output) + "'";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwPrintFlags = 0;
    FUZZ_CHECK(::chdir(WorkDirectory().c_str()) == 0, "cannot enter the work directory");
    FUZZ_CHECK(::mkdir("conf", 0700) == 0, "cannot create conf");
    capture = new StdoutCapture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    for (char const* configPath : {"server.ini", "conf/server.ini"}) {
        WriteBytes(configPath, text);
        Lookup actual;
        actual.credentialsPath = "(not emptied)";
        actual.salt = "(not emptied)";
        actual.found = ReadToolConfig(configPath, actual.credentialsPath, actual.salt);
        actual.output = capture->Take();
        Lookup const expected = ExpectedLookup(text, configPath);
        FUZZ_CHECK(actual.found == expected.found && actual.output == expected.output &&
                       (!expected.found ||
                        (actual.credentialsPath == expected.credentialsPath && actual.salt == expected.salt)),
                   "input: " + Escape(text) + "\nconfiguration path " + configPath + "\nlookup:   " + Show(actual) +
                       "\nexpected: " + Show(expected));
    }
    return 0;
}
