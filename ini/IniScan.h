#ifndef VYR_INI_INISCAN_H
#define VYR_INI_INISCAN_H

#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/KeyFingerprints.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vyr::Ini {

// What a reader of INI text is told by the scan, line by line in file order.
// Sections are numbered from 0 by their first header.
class ScanSink
{
public:
    virtual ~ScanSink() = default;
    // A header of section `index`; `first` for its first header. False
    // stops the scan (Outcome::Stopped).
    virtual bool Section(std::size_t index, std::string_view name, bool first) = 0;
    // A key line of section `index`. False stops the scan.
    virtual bool Key(std::size_t index, std::string_view key, std::string_view value) = 0;
    // Forget everything told so far: the lines before a repeated key, found
    // after the sink was told more, are told again.
    virtual void Restart() {}
};

// The one place that decides what INI text is (IniReader.h states the format;
// ini/LineGrammar.h holds the line grammar): one scan of a file splits it into
// lines, classifies them, numbers sections by their first header, makes the
// structural checks and finds repeated keys, and hands each header and key
// line to a sink. The outcome and the diagnostics are exactly those of a
// document's load item by item (IniManager::Read through IniReader), the
// first error in file order deciding:
//  - the file cannot be opened: ReportOpenFailure; a read fails: "Cannot
//    read file '<path>': <reason>.";
//  - an invalid line: "Invalid structure in INI file '<path>' on line <n>.";
//  - a key line before any header (the section with the empty name), or a
//    header whose name `allowed` refuses: no diagnostic;
//  - a key twice in one section, unless repeats are allowed: "Repeated key
//    in INI file '<path>' on line <n>." for the second one.
// Keys are written down as fingerprints while the lines go by (the key alone,
// ini/KeyFingerprints.h); only when two agree is the text scanned again, up
// to the error's line or to the end (the buffer, or the same open file
// rewound), comparing just those keys: that finds the first repeat within a
// section and every key that stands in more than one section. On a failure
// the sink has been told exactly the lines before the failing one, as the
// item-by-item load had taken them (after a repeat, through Restart and a
// third pass over those lines).
class IniScan
{
public:
    enum class Outcome {
        Loaded,  // the text loads; the sink saw all of it
        Failed,  // it does not; a diagnostic said why (when reporting)
        Stopped, // the sink stopped the scan; nothing was printed
    };

    struct Rules
    {
        // Whether a section of this name may be entered; the empty name is
        // that of a key line before any header.
        std::function<bool(std::string const&)> allowed;
        bool repeatsAllowed = false; // a key twice in a section is no error
        bool wholeBuffer = false;    // the file is read whole (Text()); otherwise block by block
        bool report = true;          // the diagnostics are printed
    };

    // Scans the file at `location` (only the file `expected`, when known),
    // shown as `path` in diagnostics.
    Outcome Run(FileLocation const& location, FileIdentity expected, std::string const& path, Rules const& rules,
                ScanSink& sink);
    // Scans `file`, open for reading at its first byte, the same way; the
    // file stays open (at some place: Rewind() before another scan). One
    // IniScan runs once.
    Outcome Run(OSFile& file, std::string const& path, Rules const& rules, ScanSink& sink);

    // The state of the file that was opened; its identity once one was.
    FileState const& State() const { return state; }
    // With wholeBuffer: the file's bytes, to which the sink's views point;
    // set before the first line is handed out.
    std::shared_ptr<char const> const& Text() const { return text; }
    // After Loaded: the section names in order of first header.
    std::vector<std::string> const& Sections() const { return names; }
    // After Loaded: the keys that stand in more than one section, each with
    // every section and line where it stands, in file order; in the order a
    // document lists them (by the section, then the line, of their first
    // place outside their first section).
    std::vector<IniManager::KeyPlaces> const& KeysInSeveralSections() const { return several; }
    // Whether two keys' fingerprints agreed, so that the text was scanned a
    // second time.
    bool ScannedTwice() const { return twice; }

private:
    enum class Failure { None, Invalid, Refused, Read, Repeat };

    bool Line(char const* line, std::size_t length);
    bool Enter(std::string_view name);
    bool EnterPending();
    template <class Visit>
    bool ForEachLine(OSFile& file, Visit visit);
    // The second scan, over the keys whose fingerprints agree.
    bool Compare(OSFile& file, std::vector<std::uint64_t> const& collided);
    // Tells the sink the lines before a repeated key again, from scratch.
    bool Retell(OSFile& file);
    void Report() const;

    Rules const* rules = nullptr;
    ScanSink* sink = nullptr;
    std::string path;
    FileState state;
    std::shared_ptr<char const> text;
    std::size_t size = 0;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> byName;
    std::size_t current = static_cast<std::size_t>(-1);
    std::int64_t line = 0; // of the last line handed out
    Failure failure = Failure::None;
    std::int64_t failureLine = 0;
    bool stopped = false;
    bool twice = false;
    bool retelling = false; // the lines before a repeat are told again
    bool pending = false;   // a header waits for the line after it
    std::string pendingName;
    std::int64_t pendingLine = 0;
    FileProblem readProblem;
    std::optional<KeyFingerprints> keys;
    std::vector<IniManager::KeyPlaces> several;
};

} // namespace Vyr::Ini

#endif
