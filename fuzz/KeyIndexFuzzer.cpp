// Random sequences of operations on two copies of one document: the manager,
// which finds keys through each section's key index, and a model here that
// answers every question by scanning its sections and entries in document
// order. After every operation both must have given the same results and the
// same out-parameters and must hold the same document, and every key must be
// found where a scan finds it.
//
// The input's bytes up to the first 0xFF make the file's lines (headers of
// four sections, key lines of a few keys, so that keys repeat across
// sections); the bytes after it are the operations and their arguments.

#include "FuzzSupport.h"

#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace VyrFuzz;
using namespace Vyr::Ini;

namespace {

// Only twelve key names exist, k0 to k11, so the same key often appears in several sections of one
// document.
constexpr int kKeys = 12;
// A byte with remainder 4 modulo 5 names the section with the empty name.
constexpr int kSections = 5; // S0 to S3 and the empty name

// The manager, with its document and its base operations in reach.
class Manager : public UniqueKeyIniManager
{
public:
    using IniManager::AddSection;
    using IniManager::GetSections;
    using IniManager::GetValue;
    using IniManager::RemoveKey;
    using IniManager::SetValue;
    using UniqueKeyIniManager::UniqueKeyIniManager;
};

// Entries compare by key and value, so that whole documents can be compared with ==.
struct Entry
{
    std::string key;
    std::string value;
    bool operator==(Entry const& other) const { return key == other.key && value == other.value; }
};

struct Section
{
    std::string name;
    std::vector<Entry> entries;
    bool operator==(Section const& other) const { return name == other.name && entries == other.entries; }
};

// The document answered by scans, as the manager answered before it had key
// indexes.
class Model
{
public:
    // Sections in document order; this order decides which section the key questions find first.
    std::vector<Section> sections;
    // Starts empty in the model, so AddSection and SetValue refuse every new section until
    // SetAllowedSections fills the list.
    std::vector<std::string> allowed;

    Section* FindSection(std::string const& name)
    {
        for (Section& section : sections) {
            if (section.name == name)
                return &section;
        }
        return nullptr;
    }

    // Returns the first entry with the key in this one section, or end() when there is none.
    static std::vector<Entry>::iterator FindEntry(Section& section, std::string const& key)
    {
        return std::find_if(section.entries.begin(), section.entries.end(),
                            [&key](Entry const& entry) { return entry.key == key; });
    }

    bool IsAllowed(std::string const& name) const
    {
        return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    }

    // Changes the key in the first section in document order that holds it; oldValue is written
    // only on Ok.
    KeyResult SetKeyValue(std::string const& key, std::string const& newValue, std::string& oldValue)
    {
        for (Section& section : sections) {
            auto const entry = FindEntry(section, key);
            if (entry != section.entries.end()) {
                oldValue = entry->value;
                entry->value = newValue;
                return Ok;
            }
        }
        return KeyNotFound;
    }

    // On KeyNotFound the out-parameters stay as the caller set them, so the manager must leave its
    // own untouched too.
    KeyResult FindKey(std::string const& key, std::string& section, std::string& value)
    {
        for (Section& candidate : sections) {
            auto const entry = FindEntry(candidate, key);
            if (entry != candidate.entries.end()) {
                section = candidate.name;
                value = entry->value;
                return Ok;
            }
        }
        return KeyNotFound;
    }

    // The out-parameters come in the order value, then section, the reverse of FindKey's.
    KeyResult TakeKey(std::string const& key, std::string& value, std::string& section)
    {
        for (Section& candidate : sections) {
            auto const entry = FindEntry(candidate, key);
            if (entry != candidate.entries.end()) {
                section = candidate.name;
                value = entry->value;
                candidate.entries.erase(entry);
                return Ok;
            }
        }
        return KeyNotFound;
    }

    // Equal names give Ok even when the key is absent. The whole document is scanned: newKey
    // anywhere gives KeyExists ahead of KeyNotFound, and with oldKey in S0 and S2, the last
    // occurrence (S2's) is the one renamed.
    KeyResult RenameKey(std::string const& oldKey, std::string const& newKey)
    {
        if (oldKey == newKey)
            return Ok;
        if (sections.empty())
            return KeyNotFound;
        Entry* remembered = nullptr;
        for (Section& section : sections) {
            for (Entry& entry : section.entries) {
                if (entry.key == newKey)
                    return KeyExists;
                if (entry.key == oldKey)
                    remembered = &entry;
            }
        }
        if (remembered == nullptr)
            return KeyNotFound;
        remembered->key = newKey;
        return Ok;
    }

    // A key present in any section gives KeyExists even when the target section is missing.
    // Otherwise the entry goes to the end of the first section with that name.
    KeyResult AddKey(std::string const& key, std::string const& section, std::string const& value)
    {
        if (sections.empty())
            return SectionNotFound;
        Section* target = nullptr;
        for (Section& candidate : sections) {
            if (target == nullptr && candidate.name == section)
                target = &candidate;
            if (FindEntry(candidate, key) != candidate.entries.end())
                return KeyExists;
        }
        if (target == nullptr)
            return SectionNotFound;
        target->entries.push_back(Entry{key, value});
        return Ok;
    }

    // When the target already holds the key, the result is Ok, nothing moves, and oldSection names
    // the target. Otherwise the source is the last holding section passed before both are found:
    // with the key in S0 and S2, target S1 takes S0's entry, target S3 takes S2's.
    KeyResult MoveKey(std::string const& key, std::string const& targetSection, std::string& oldSection)
    {
        if (sections.empty())
            return KeyNotFound;
        Section* target = nullptr;
        Section* source = nullptr;
        std::size_t found = 0;
        for (Section& candidate : sections) {
            auto const entry = FindEntry(candidate, key);
            if (candidate.name == targetSection) {
                if (entry != candidate.entries.end()) {
                    oldSection = candidate.name;
                    return Ok;
                }
                target = &candidate;
            } else if (entry != candidate.entries.end()) {
                source = &candidate;
                found = static_cast<std::size_t>(entry - candidate.entries.begin());
                oldSection = candidate.name;
            }
            if (target != nullptr && source != nullptr)
                break;
        }
        // KeyNotFound is checked before SectionNotFound, and oldSection has already been written
        // when SectionNotFound is returned.
        if (source == nullptr)
            return KeyNotFound;
        if (target == nullptr)
            return SectionNotFound;
        // The entry is copied before the erase, because erasing invalidates any reference into
        // source->entries. It then lands at the end of the target.
        Entry const moved = source->entries[found];
        source->entries.erase(source->entries.begin() + static_cast<std::ptrdiff_t>(found));
        target->entries.push_back(moved);
        return Ok;
    }

    // Removes only the first section with that name, and does nothing when there is none.
    void RemoveSection(std::string const& name)
    {
        auto const found = std::find_if(sections.begin(), sections.end(),
                                        [&name](Section const& section) { return section.name == name; });
        if (found != sections.end())
            sections.erase(found);
    }

    // Returns true without any change when the allowed section already exists.
    bool AddSection(std::string const& name)
    {
        if (!IsAllowed(name))
            return false;
        if (FindSection(name) == nullptr)
            sections.push_back(Section{name, {}});
        return true;
    }

    // Each section named in the previous list is removed with its entries before the new names are
    // added. So with S0 allowed and holding k1, setting [S0] again leaves an empty S0 at the
    // document's end. Sections never named stay where they are.
    void SetAllowedSections(std::vector<std::string> const& names)
    {
        std::vector<std::string> const previous = allowed;
        for (std::string const& name : previous)
            RemoveSection(name);
        allowed = names;
        for (std::string const& name : names)
            AddSection(name);
    }

    // An existing section takes the key whether or not it is allowed; only a new section needs the
    // allowed list, and it is created at the end holding this one entry.
    bool SetValue(std::string const& section, std::string const& key, std::string const& value, bool overwrite)
    {
        Section* target = FindSection(section);
        if (target != nullptr) {
            auto const entry = FindEntry(*target, key);
            if (entry != target->entries.end()) {
                if (!overwrite)
                    return false;
                entry->value = value;
                return true;
            }
            target->entries.push_back(Entry{key, value});
            return true;
        }
        if (!IsAllowed(section))
            return false;
        sections.push_back(Section{section, {Entry{key, value}}});
        return true;
    }

    void RemoveKey(std::string const& section, std::string const& key)
    {
        Section* target = FindSection(section);
        if (target == nullptr)
            return;
        auto const entry = FindEntry(*target, key);
        if (entry != target->entries.end())
            target->entries.erase(entry);
    }

    bool GetValue(std::string const& section, std::string const& key, std::string& value)
    {
        Section* target = FindSection(section);
        if (target == nullptr)
            return false;
        auto const entry = FindEntry(*target, key);
        if (entry == target->entries.end())
            return false;
        value = entry->value;
        return true;
    }

    // What a reload of the saved document does: it succeeds exactly when the
    // allowed list admits every section, and then gives the same document.
    bool ReloadOfSaved() const
    {
        // Returns true for an empty document.
        for (Section const& section : sections) {
            if (!IsAllowed(section.name))
                return false;
        }
        return true;
    }
};

// Copies the manager's sections and entries into the model's types. It both seeds the model after
// the load and gives the document for each comparison.
std::vector<Section> Document(Manager const& manager)
{
    std::vector<Section> document;
    for (auto const& section : manager.GetSections()) {
        document.push_back(Section{section->name, {}});
        for (IniEntry const& entry : section->entries)
            document.back().entries.push_back(Entry{entry.key, entry.value});
    }
    return document;
}

std::string Describe(std::vector<Section> const& document)
{
    std::string text;
    for (Section const& section : document) {
        text += "[" + section.name + "]";
        for (Entry const& entry : section.entries)
            text += " " + entry.key + "=" + entry.value;
        text += "\n";
    }
    return text;
}

// Reads the operations' arguments from the input; zeros past its end.
class Bytes
{
public:
    Bytes(std::uint8_t const* data_, std::size_t size_) : data(data_), size(size_) {}
    bool AtEnd() const { return next >= size; }
    // Past the end of the input every argument reads as 0, so a last operation missing bytes still
    // runs.
    unsigned Next() { return next < size ? data[next++] : 0u; }

private:
    std::uint8_t const* data;
    std::size_t size;
    std::size_t next = 0;
};

std::string KeyName(unsigned byte)
{
    // For example, byte 200 gives 200 % 12 = 8, so "k8".
    return "k" + std::to_string(byte % kKeys);
}

std::string SectionName(unsigned byte)
{
    unsigned const section = byte % kSections;
    // For example, 7 % 5 = 2 gives "S2", and 9 % 5 = 4 gives the empty name.
    return section == kSections - 1 ? std::string() : "S" + std::to_string(section);
}

std::string Value(unsigned byte)
{
    return "v" + std::to_string(byte % 8);
}

// The file's text from the first bytes: a byte with its high bit set is a
// header, any other a key line.
std::string FileText(Bytes& bytes)
{
    std::string text;
    while (!bytes.AtEnd()) {
        unsigned const byte = bytes.Next();
        // The 0xFF byte is consumed here, so the operations start with the byte after it.
        if (byte == 0xFF)
            break;
        if ((byte & 0x80) != 0)
            text += "[" + SectionName(byte) + "]\n";
        else
            text += KeyName(byte) + "=" + Value(byte >> 4) + "\n";
    }
    return text;
}

void Compare(Manager const& manager, Model& model, std::string const& history)
{
    std::vector<Section> const document = Document(manager);
    FUZZ_CHECK(document == model.sections, "the documents differ after:\n" + history + "index:\n" + Describe(document) +
                                               "scan:\n" + Describe(model.sections));
    // For every key name and every section, the position the manager's index reports must equal
    // the position a scan of the model finds. Indexing GetSections by s relies on both documents
    // having as many sections as the first check compares.
    for (unsigned k = 0; k < kKeys; ++k) {
        std::string const key = KeyName(k);
        for (std::size_t s = 0; s < model.sections.size(); ++s) {
            std::vector<Entry> const& entries = model.sections[s].entries;
            auto const entry =
                std::find_if(entries.begin(), entries.end(), [&key](Entry const& e) { return e.key == key; });
            std::size_t const scanned =
                entry == entries.end() ? IniSection::npos : static_cast<std::size_t>(entry - entries.begin());
            FUZZ_CHECK(manager.GetSections()[s]->Find(key) == scanned,
                       "the index of section " + model.sections[s].name + " misplaces " + key + " after:\n" + history +
                           Describe(model.sections));
        }
        // The "-" starting values make out-parameters left untouched on both sides compare equal,
        // while a write on only one side shows up as a difference.
        std::string indexSection = "-";
        std::string indexValue = "-";
        std::string scanSection = "-";
        std::string scanValue = "-";
        KeyResult const indexResult = manager.FindKey(key, indexSection, indexValue);
        KeyResult const scanResult = model.FindKey(key, scanSection, scanValue);
        FUZZ_CHECK(indexResult == scanResult && indexSection == scanSection && indexValue == scanValue,
                   "FindKey " + key + " differs after:\n" + history + Describe(model.sections));
    }
}

void Run(std::uint8_t const* data, std::size_t size)
{
    Bytes bytes(data, size);
    std::string const path = WorkDirectory() + "/doc.ini";
    std::string const text = FileText(bytes);
    WriteBytes(path, text);
    bool ok = false;
    Manager manager(path, ok);
    Model model;
    // The model starts from whatever the manager loaded, so a failed load is checked only through
    // the operations after it.
    model.sections = Document(manager);
    std::string history = "load of " + Escape(text) + (ok ? "" : " (failed)") + "\n";
    Compare(manager, model, history);

    int saves = 0;
    // Each step reads three bytes, an operation and two arguments, and the run stops after 200
    // steps or at the end of the input.
    for (int step = 0; step < 200 && !bytes.AtEnd(); ++step) {
        // Operations 0 to 11 each have their own case; 12 is the save.
        unsigned const operation = bytes.Next() % 13;
        unsigned const a = bytes.Next();
        unsigned const b = bytes.Next();
        std::string indexOut1 = "-", indexOut2 = "-", scanOut1 = "-", scanOut2 = "-";
        // KeyResult and bool results both become ints, so one check compares every case.
        int indexResult = 0;
        int scanResult = 0;
        std::string what;
        switch (operation) {
        case 0:
            what = "SetKeyValue " + KeyName(a) + " " + Value(b);
            indexResult = manager.SetKeyValue(KeyName(a), Value(b), indexOut1);
            scanResult = model.SetKeyValue(KeyName(a), Value(b), scanOut1);
            break;
        case 1:
            what = "TakeKey " + KeyName(a);
            indexResult = manager.TakeKey(KeyName(a), indexOut1, indexOut2);
            scanResult = model.TakeKey(KeyName(a), scanOut1, scanOut2);
            break;
        case 2:
            what = "RenameKey " + KeyName(a) + " " + KeyName(b);
            indexResult = manager.RenameKey(KeyName(a), KeyName(b));
            scanResult = model.RenameKey(KeyName(a), KeyName(b));
            break;
        case 3:
            // The key and the value both come from byte a, so the value varies with the key's high
            // bits.
            what = "AddKey " + KeyName(a) + " [" + SectionName(b) + "] " + Value(a >> 4);
            indexResult = manager.AddKey(KeyName(a), SectionName(b), Value(a >> 4));
            scanResult = model.AddKey(KeyName(a), SectionName(b), Value(a >> 4));
            break;
        case 4:
            what = "MoveKey " + KeyName(a) + " [" + SectionName(b) + "]";
            indexResult = manager.MoveKey(KeyName(a), SectionName(b), indexOut1);
            scanResult = model.MoveKey(KeyName(a), SectionName(b), scanOut1);
            break;
        case 5:
            what = "RemoveSection [" + SectionName(a) + "]";
            manager.RemoveSection(SectionName(a));
            model.RemoveSection(SectionName(a));
            break;
        case 6: {
            std::vector<std::string> names;
            for (unsigned s = 0; s < kSections; ++s) {
                // The low five bits of a choose names, and b shifts them. For example, a = 0b101
                // with b = 1 picks SectionName(1) = "S1" and SectionName(3) = "S3". The five
                // shifted values fall in distinct residues modulo 5, so no name repeats.
                if ((a >> s & 1u) != 0)
                    names.push_back(SectionName(s + b));
            }
            what = "SetAllowedSections";
            for (std::string const& name : names)
                what += " [" + name + "]";
            manager.SetAllowedSections(names);
            model.SetAllowedSections(names);
            break;
        }
        case 7:
            what = "SetValue [" + SectionName(a) + "] " + KeyName(b) + " " + Value(a >> 3) +
                   ((b & 0x80) != 0 ? " overwrite" : "");
            // b gives both the key (b % 12) and the overwrite flag (its high bit).
            indexResult = manager.SetValue(SectionName(a), KeyName(b), Value(a >> 3), (b & 0x80) != 0);
            scanResult = model.SetValue(SectionName(a), KeyName(b), Value(a >> 3), (b & 0x80) != 0);
            break;
        case 8:
            what = "RemoveKey [" + SectionName(a) + "] " + KeyName(b);
            manager.RemoveKey(SectionName(a), KeyName(b));
            model.RemoveKey(SectionName(a), KeyName(b));
            break;
        case 9:
            what = "GetValue [" + SectionName(a) + "] " + KeyName(b);
            indexResult = manager.GetValue(SectionName(a), KeyName(b), indexOut1);
            scanResult = model.GetValue(SectionName(a), KeyName(b), scanOut1);
            break;
        case 10:
            what = "AddSection [" + SectionName(a) + "]";
            indexResult = manager.AddSection(SectionName(a));
            scanResult = model.AddSection(SectionName(a));
            break;
        case 11:
            what = "FindKey " + KeyName(a);
            indexResult = manager.FindKey(KeyName(a), indexOut1, indexOut2);
            scanResult = model.FindKey(KeyName(a), scanOut1, scanOut2);
            break;
        default:
            // Save, then Reload: the document is read back through a load
            // that builds the indexes anew, or stays as it was. A save costs
            // far more than the rest, so an input makes two at most.
            if (saves == 2)
                continue;
            ++saves;
            what = "Save and Reload";
            // The save itself must succeed on every input.
            FUZZ_CHECK(manager.Save(), "the save failed after:\n" + history);
            indexResult = manager.Reload();
            // The model's document is left as it is, whether the reload succeeds or fails.
            scanResult = model.ReloadOfSaved();
            break;
        }
        // The operation is added to the history before the checks, so a failure message names the
        // operation that caused it.
        history += what + "\n";
        FUZZ_CHECK(indexResult == scanResult && indexOut1 == scanOut1 && indexOut2 == scanOut2,
                   "results differ: index " + std::to_string(indexResult) + " " + indexOut1 + " " + indexOut2 +
                       ", scan " + std::to_string(scanResult) + " " + scanOut1 + " " + scanOut2 + " after:\n" +
                       history + Describe(model.sections));
        Compare(manager, model, history);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Clears the debug print flags once, before any input runs.
    g_dwPrintFlags = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Each input starts again from a newly written file and a new manager.
    Run(data, size);
    return 0;
}
