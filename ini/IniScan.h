#ifndef VYR_INI_INISCAN_H
#define VYR_INI_INISCAN_H

#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/KeyFingerprints.h"
#include "ini/LineGrammar.h"
#include "ini/LineStream.h"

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

// Where a line that the scan hands out stands in the file.
struct LineSpan
{
    std::uint64_t offset = 0; // of its first byte
    std::size_t length = 0;   // its bytes with its line end
    bool crlf = false;        // its line end is CR LF
    bool afterBlank = false;  // the line before it is an empty line that ends with CR LF
};

// What a reader of INI text is told by the scan, line by line in file order.
// Sections are numbered from 0 by their first header. A sink is a class
// with these members, which the scan calls directly (it is a template
// parameter of IniScan::Run, so that a million keys cost no indirect call);
// deriving from ScanSink gives the default Restart.
//
//     bool Section(std::size_t index, std::string_view name, bool first, LineSpan const& header)
//         A header of section `index`; `first` for its first header. False
//         stops the scan (Outcome::Stopped).
//     bool Key(std::size_t index, std::string_view key, std::string_view value, LineSpan const& line)
//         A key line of section `index`. False stops the scan, or fails it at
//         this line as a repeated key when the sink called RepeatedKey()
//         first (a key that its reader held before the scan).
//     void Restart()
//         Forget everything told so far: the lines before a repeated key,
//         found after the sink was told more, are told again.
struct ScanSink
{
    void Restart() {}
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
// The stream reader takes a header together with the next key line, or
// the invalid line that fails it, when it has read that line whole in its
// reads of 200 bytes (none of which crosses the end of a block of 64 KiB
// that the file is read in), and alone otherwise: so the scan decides about
// a header before an invalid line exactly where the reader would.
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
        // Whether repeated keys are looked for at all; not for a text that
        // was checked before, nor by a sink that stops the scan early (nor
        // are KeysInSeveralSections found then).
        bool findRepeats = true;
    };

    // Scans the file at `location` (only the file `expected`, when known),
    // shown as `path` in diagnostics.
    template <class Sink>
    Outcome Run(FileLocation const& location, FileIdentity expected, std::string const& path, Rules const& rules,
                Sink& sink);
    // Scans `file`, open for reading at its first byte, the same way; the
    // file stays open (at some place: Rewind() before another scan). One
    // IniScan runs once.
    template <class Sink>
    Outcome Run(OSFile& file, std::string const& path, Rules const& rules, Sink& sink);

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

    // Called by a sink's Key before it returns false: the key line fails the
    // scan as a key repeated in its section, with that diagnostic, unless
    // the file repeats a key in a section before it.
    void RepeatedKey() { sinkRepeat = true; }

private:
    enum class Failure { None, Invalid, Refused, Read, Repeat };
    static constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

    template <class Sink>
    [[gnu::always_inline]] inline bool Line(Sink& sink, char const* line, std::size_t length, LineFacts const& facts);
    template <class Sink>
    bool Enter(Sink& sink, std::string_view name, LineSpan const& header);
    template <class Sink>
    bool EnterPending(Sink& sink);
    // Whether the stream reader, which reads 200 bytes at a time within each
    // 64 KiB block of the file, has read the line at `span` (of `length`
    // bytes before its line end) whole when it takes the pending header.
    bool ReadWithHeader(LineSpan const& span, std::size_t length) const;
    // The index of the section `name`, which is `first` met now; false when
    // the rules refuse a new section so named (a failure at `line`).
    bool SectionIndex(std::string_view name, std::size_t& index, bool& first);
    template <class Visit>
    bool ForEachLine(OSFile& file, Visit visit);
    // Opens the scan of `file`: reads it whole when the rules say so. False
    // when that read failed (reported).
    bool Begin(OSFile& file, std::string const& path, Rules const& rules);
    // After the first pass: the second scan, over the keys whose
    // fingerprints agree, and the diagnostic. True when a repeated key was
    // found, whose lines before it the sink is to be told again.
    bool Finish(OSFile& file, bool whole);
    // The second scan, over the keys whose fingerprints agree.
    bool Compare(OSFile& file, std::vector<std::uint64_t> const& collided);
    // Tells the sink the lines before a repeated key again, from scratch.
    template <class Sink>
    bool Retell(Sink& sink, OSFile& file);
    void Report() const;

    Rules const* rules = nullptr;
    std::string path;
    FileState state;
    std::shared_ptr<char const> text;
    std::size_t size = 0;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> byName;
    std::size_t current = kNoSection;
    std::int64_t line = 0;  // of the last line handed out
    std::uint64_t next = 0; // the offset of the line after it
    bool lastBlank = false; // it was an empty line ending with CR LF
    Failure failure = Failure::None;
    std::int64_t failureLine = 0;
    bool stopped = false;
    bool twice = false;
    bool retelling = false;  // the lines before a repeat are told again
    bool sinkRepeat = false; // the sink refused the last key as a repeat
    bool pending = false;    // a header waits for the line after it
    std::string pendingName;
    std::int64_t pendingLine = 0;
    LineSpan pendingSpan;
    FileProblem readProblem;
    std::optional<KeyFingerprints> keys;
    std::vector<IniManager::KeyPlaces> several;
};

template <class Visit>
bool IniScan::ForEachLine(OSFile& file, Visit visit)
{
    if (!rules->wholeBuffer) {
        LineStream lines;
        return lines.ForEachLine(file, visit);
    }
    char const* const data = text.get();
    std::size_t start = 0; // first byte of the next line
    while (start < size) {
        LineFacts facts;
        std::size_t const end = FindLineEnd(data, start, size, facts);
        // The whole text is here: a CR as its last byte is a line end of its
        // own.
        bool undecided = false;
        facts.endLength = end == size ? 0 : LineEndLength(data, end, size, undecided);
        if (!visit(data + start, end - start, static_cast<LineFacts const&>(facts)))
            return false;
        start = end + facts.endLength;
    }
    return true;
}

template <class Sink>
bool IniScan::Enter(Sink& sink, std::string_view name, LineSpan const& header)
{
    if (current != kNoSection && std::string_view(names[current]) == name)
        return sink.Section(current, name, false, header) || (stopped = true, false);
    std::size_t index = 0;
    bool first = false;
    if (!SectionIndex(name, index, first))
        return false;
    current = index;
    return sink.Section(current, names[current], first, header) || (stopped = true, false);
}

template <class Sink>
bool IniScan::EnterPending(Sink& sink)
{
    pending = false;
    std::int64_t const keyLine = line;
    line = pendingLine; // a refusal fails the load at the header
    bool const entered = Enter(sink, pendingName, pendingSpan);
    line = keyLine;
    return entered;
}

template <class Sink>
bool IniScan::Line(Sink& sink, char const* at, std::size_t length, LineFacts const& facts)
{
    ++line;
    if (retelling && line >= failureLine)
        return false;
    LineSpan span;
    span.offset = next;
    span.length = length + facts.endLength;
    span.crlf = facts.endLength == 2;
    span.afterBlank = lastBlank;
    next += span.length;
    lastBlank = length == 0 && span.crlf;
    ParsedLine const parsed = ParseLine(at, length, facts);
    switch (parsed.kind) {
    case LineKind::Empty:
    case LineKind::Comment:
        return true;
    case LineKind::Header:
        // A header is taken with the line that follows it, as the stream
        // reader delivers it: an invalid line right after it fails the load
        // before the section is entered.
        if (pending && !EnterPending(sink))
            return false;
        pending = true;
        pendingName.assign(parsed.name.data(), parsed.name.size());
        pendingLine = line;
        pendingSpan = span;
        return true;
    case LineKind::Invalid:
        // The stream reader takes a header alone when it has not yet read
        // the line after it whole: the header is then entered, or refused,
        // before this line fails.
        if (pending && !ReadWithHeader(span, length) && !EnterPending(sink))
            return false;
        failure = Failure::Invalid;
        failureLine = line;
        return false;
    case LineKind::Key:
        break;
    }
    if (pending && !EnterPending(sink))
        return false;
    // A key line before any header stands in the section with the empty
    // name, which the rules decide about.
    if (current == kNoSection && !Enter(sink, std::string_view(), LineSpan()))
        return false;
    // The keys are written down once, when repeats are looked for.
    if (keys && !retelling)
        keys->Add(KeyFingerprints::Of(parsed.key));
    if (!sink.Key(current, parsed.key, parsed.value, span)) {
        if (sinkRepeat) {
            failure = Failure::Repeat;
            failureLine = line;
        } else {
            stopped = true;
        }
        return false;
    }
    return true;
}

template <class Sink>
bool IniScan::Retell(Sink& sink, OSFile& file)
{
    sink.Restart();
    names.clear();
    byName.clear();
    current = kNoSection;
    line = 0;
    next = 0;
    lastBlank = false;
    pending = false;
    retelling = true;
    if (!rules->wholeBuffer && !file.Rewind())
        return false;
    ForEachLine(file, [this, &sink](char const* at, std::size_t length, LineFacts const& facts) {
        return Line(sink, at, length, facts);
    });
    return true;
}

template <class Sink>
IniScan::Outcome IniScan::Run(FileLocation const& location, FileIdentity expected, std::string const& path_,
                              Rules const& rules_, Sink& sink)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting)) {
        if (rules_.report)
            ReportOpenFailure(path_.c_str(), file.Problem());
        return Outcome::Failed;
    }
    Outcome const outcome = Run(file, path_, rules_, sink);
    file.Close();
    return outcome;
}

template <class Sink>
IniScan::Outcome IniScan::Run(OSFile& file, std::string const& path_, Rules const& rules_, Sink& sink)
{
    if (!Begin(file, path_, rules_))
        return Outcome::Failed;
    bool const whole = ForEachLine(file, [this, &sink](char const* at, std::size_t length, LineFacts const& facts) {
        return Line(sink, at, length, facts);
    });
    if (whole && pending)
        EnterPending(sink);
    if (stopped)
        return Outcome::Stopped;
    if (Finish(file, whole))
        Retell(sink, file);
    keys.reset();
    Report();
    return failure == Failure::None ? Outcome::Loaded : Outcome::Failed;
}

} // namespace Vyr::Ini

#endif
