// The stream reader on arbitrary bytes: what it delivers, its line numbers and
// its structure errors must equal those of a whole-text parse of the same
// bytes, however the lines fall across its 200-byte reads.

#include "FuzzSupport.h"
#include "IniTextModel.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <string>
#include <vector>

using namespace VyrFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwPrintFlags = 0; // the results are the same without diagnostics
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string const path = WorkDirectory() + "/input.ini";
    WriteBytes(path, text);

    std::string const initialSection = "(before any header)";
    IniTextModel const model = ParseWholeText(text, initialSection);

    bool ok = true;
    Vyr::Ini::IniReader reader(path, ok);
    FUZZ_CHECK(ok, "cannot open " + path);

    std::vector<IniFact> facts;
    std::string key = "(no key)";
    std::string value = "(no value)";
    std::string section = initialSection;
    bool gotSection = false;
    bool gotKey = false;
    while (reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
        FUZZ_CHECK(ok, "an item was delivered with ok false");
        FUZZ_CHECK(gotSection || gotKey, "true without an item");
        if (gotSection)
            facts.push_back(IniFact{true, section, "", ""});
        if (gotKey)
            facts.push_back(IniFact{false, section, key, value});
        FUZZ_CHECK(facts.size() <= model.facts.size(),
                   "more items than the text holds:\n" + Describe(facts) + "expected:\n" + Describe(model.facts));
    }

    std::string const report = "input: " + Escape(text) + "\nreader:\n" + Describe(facts) + "whole text:\n" +
                               Describe(model.facts) + "error line " + std::to_string(model.errorLine) +
                               ", line number after the read " + std::to_string(reader.LineNumber()) + "\n";
    if (model.errorLine != 0) {
        FUZZ_CHECK(!ok, "no structure error; " + report);
        // A header taken in the scan that met the invalid line still shows.
        if (gotSection)
            facts.push_back(IniFact{true, section, "", ""});
        FUZZ_CHECK(facts == model.facts, "different items before the error; " + report);
        FUZZ_CHECK(reader.LineNumber() == model.errorLine + 1, "line number after the error; " + report);
    } else {
        FUZZ_CHECK(ok, "structure error in a valid text; " + report);
        FUZZ_CHECK(!gotSection && !gotKey, "end of text with an item; " + report);
        FUZZ_CHECK(facts == model.facts, "different items; " + report);
        FUZZ_CHECK(reader.LineNumber() == model.lineCount + 1, "line number at the end; " + report);
        // Past the end the reader keeps reporting the end.
        FUZZ_CHECK(!reader.ReadItem(ok, key, value, section, gotSection, gotKey) && ok,
                   "a call after the end; " + report);
    }
    return 0;
}
