// Load, save and load again: whenever arbitrary bytes load as a document,
// saving it and loading the result gives the same document, and the saved
// bytes are a fixed point of a second save. Both rules for a key met twice
// in a section are tried. Every input is also loaded both ways a load can go
// (the one pass into an empty document, and item by item), which must give
// the same result and the same document.

#include "FuzzSupport.h"

#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace VyrFuzz;

namespace {

// A manager that can load its file again item by item: a section is put in
// first, so the document is not empty when the load starts, and taken out
// afterwards. No file can name it, since a line holding a NUL byte is invalid.
class ItemByItemManager : public Vyr::Ini::IniManager
{
public:
    ItemByItemManager(std::string const& file, bool& ok, bool overwrite) : IniManager(file, ok, overwrite) {}

    bool LoadItemByItem()
    {
        SectionList& list = MutableSections();
        list.clear();
        list.push_back(std::make_unique<Vyr::Ini::IniSection>(std::string(1, '\0')));
        bool const ok = Read();
        list.erase(list.begin());
        return ok;
    }
};

using Snapshot = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Snapshot Take(Vyr::Ini::IniManager const& manager)
{
    Snapshot snapshot;
    for (auto const& section : manager.GetSections()) {
        snapshot.emplace_back(section->name, std::vector<std::pair<std::string, std::string>>());
        for (auto const& entry : section->entries)
            snapshot.back().second.emplace_back(entry.key, entry.value);
    }
    return snapshot;
}

std::string Dump(Vyr::Ini::IniManager const& manager)
{
    std::string text;
    for (auto const& section : manager.GetSections()) {
        text += "[" + Escape(section->name) + "]\n";
        for (auto const& entry : section->entries)
            text += "  " + Escape(entry.key) + " = " + Escape(entry.value) + "\n";
    }
    return text;
}

void RoundTrip(std::string const& text, bool overwriteExisting)
{
    std::string const& directory = WorkDirectory();
    std::string const first = directory + "/first.ini";
    std::string const second = directory + "/second.ini";
    WriteBytes(first, text);

    bool ok = false;
    ItemByItemManager original(first, ok, overwriteExisting);
    std::string const mode = overwriteExisting ? "overwriting" : "strict";
    {
        Snapshot const onePass = Take(original);
        std::string const onePassDump = Dump(original);
        bool const itemByItemOk = original.LoadItemByItem();
        FUZZ_CHECK(itemByItemOk == ok && Take(original) == onePass,
                   "the two ways of loading disagree (" + mode + "); input: " + Escape(text) + "\none pass (" +
                       (ok ? "ok" : "failed") + "):\n" + onePassDump + "item by item (" +
                       (itemByItemOk ? "ok" : "failed") + "):\n" + Dump(original));
    }
    if (!ok)
        return;
    Snapshot const snapshot = Take(original);
    std::string const document = Dump(original);
    FUZZ_CHECK(original.Save(), "a loaded document cannot be saved (" + mode + "):\n" + document);
    std::string const saved = ReadBytes(first);

    WriteBytes(second, saved);
    Vyr::Ini::IniManager reloaded(second, ok, overwriteExisting);
    std::string const report = "input: " + Escape(text) + "\nsaved: " + Escape(saved) + "\nloaded (" + mode + "):\n" +
                               document + "loaded again:\n" + Dump(reloaded);
    FUZZ_CHECK(ok, "the saved file does not load; " + report);
    FUZZ_CHECK(Take(reloaded) == snapshot, "the saved file loads as another document; " + report);
    FUZZ_CHECK(reloaded.Save(), "the reloaded document cannot be saved; " + report);
    FUZZ_CHECK(ReadBytes(second) == saved, "a second save writes other bytes; " + report);

    // Reload reads the saved file into the same document.
    FUZZ_CHECK(original.Reload() && Take(original) == snapshot, "Reload gives another document; " + report);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwPrintFlags = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    RoundTrip(text, false);
    RoundTrip(text, true);
    return 0;
}
