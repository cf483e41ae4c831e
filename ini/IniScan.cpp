#include "ini/IniScan.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "ini/LineGrammar.h"
#include "ini/LineStream.h"
#include "ini/ReadWholeFile.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

namespace Vyr::Ini {

namespace {

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

// Where a key stands: its section (numbered by first header) and line.
struct KeyPlace
{
    std::size_t section = 0;
    std::int64_t line = 0;
};

// A line number as the stream reader prints it for a key line: it counts in
// 64 bits but tells at most the largest 32-bit number, less one.
std::int64_t ReaderKeyLine(std::int64_t line)
{
    return std::min<std::int64_t>(line + 1, INT32_MAX) - 1;
}

} // namespace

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
        std::size_t const end = FindLineEnd(data, start, size);
        // The whole text is here: a CR as its last byte is a line end of its
        // own.
        bool undecided = false;
        std::size_t const next = end == size ? size : end + LineEndLength(data, end, size, undecided);
        if (!visit(data + start, end - start))
            return false;
        start = next;
    }
    return true;
}

bool IniScan::Enter(std::string_view name)
{
    if (current != kNoSection && std::string_view(names[current]) == name)
        return sink->Section(current, name, false) || (stopped = true, false);
    std::string owned(name);
    auto const found = byName.find(owned);
    if (found != byName.end()) {
        current = found->second;
        return sink->Section(current, name, false) || (stopped = true, false);
    }
    if (!rules->allowed(owned)) {
        failure = Failure::Refused;
        failureLine = line;
        return false;
    }
    current = names.size();
    byName.emplace(owned, current);
    names.push_back(std::move(owned));
    return sink->Section(current, names.back(), true) || (stopped = true, false);
}

bool IniScan::EnterPending()
{
    pending = false;
    std::int64_t const keyLine = line;
    line = pendingLine; // a refusal fails the load at the header
    bool const entered = Enter(pendingName);
    line = keyLine;
    return entered;
}

bool IniScan::Line(char const* at, std::size_t length)
{
    ++line;
    if (retelling && line >= failureLine)
        return false;
    ParsedLine const parsed = ParseLine(at, length);
    switch (parsed.kind) {
    case LineKind::Empty:
    case LineKind::Comment:
        return true;
    case LineKind::Header:
        // A header is taken with the line that follows it, as the stream
        // reader delivers it: an invalid line right after it fails the load
        // before the section is entered.
        if (pending && !EnterPending())
            return false;
        pending = true;
        pendingName.assign(parsed.name.data(), parsed.name.size());
        pendingLine = line;
        return true;
    case LineKind::Invalid:
        failure = Failure::Invalid;
        failureLine = line;
        return false;
    case LineKind::Key:
        break;
    }
    if (pending && !EnterPending())
        return false;
    // A key line before any header stands in the section with the empty
    // name, which the rules decide about.
    if (current == kNoSection && !Enter(std::string_view()))
        return false;
    if (!retelling)
        keys->Add(KeyFingerprints::Of(parsed.key));
    if (!sink->Key(current, parsed.key, parsed.value)) {
        stopped = true;
        return false;
    }
    return true;
}

bool IniScan::Compare(OSFile& file, std::vector<std::uint64_t> const& collided)
{
    // Only the lines before the error, if there was one, count.
    std::int64_t const last = failure == Failure::None ? INT64_MAX : failureLine - 1;
    std::unordered_set<std::uint64_t> const suspects(collided.begin(), collided.end());
    std::unordered_map<std::string, std::vector<KeyPlace>> places;
    std::int64_t at = 0;
    std::size_t section = kNoSection;
    std::int64_t repeat = 0;
    auto const visit = [&](char const* data, std::size_t length) {
        if (++at > last)
            return false;
        ParsedLine const parsed = ParseLine(data, length);
        if (parsed.kind == LineKind::Header) {
            // A header right before the failing line was never entered.
            auto const found = byName.find(std::string(parsed.name));
            section = found == byName.end() ? kNoSection : found->second;
            return true;
        }
        if (parsed.kind != LineKind::Key || suspects.count(KeyFingerprints::Of(parsed.key)) == 0)
            return true;
        if (section == kNoSection)
            section = byName.find(std::string())->second;
        std::vector<KeyPlace>& where = places[std::string(parsed.key)];
        if (!rules->repeatsAllowed) {
            for (KeyPlace const& place : where) {
                if (place.section == section) {
                    repeat = at;
                    return false;
                }
            }
        }
        where.push_back(KeyPlace{section, at});
        return true;
    };
    if (!rules->wholeBuffer && !file.Rewind()) {
        readProblem = file.Problem();
        failure = Failure::Read;
        return false;
    }
    bool const whole = ForEachLine(file, visit);
    if (repeat != 0) {
        failure = Failure::Repeat;
        failureLine = repeat;
        return false;
    }
    if (!whole && at <= last) {
        readProblem = file.Problem();
        failure = Failure::Read;
        return false;
    }
    // The keys in several sections, in the order of a document's: by their
    // first place outside their first section.
    std::vector<std::pair<KeyPlace, IniManager::KeyPlaces>> found;
    for (auto& [key, where] : places) {
        std::size_t const first =
            std::min_element(where.begin(), where.end(), [](KeyPlace const& a, KeyPlace const& b) {
                return a.section < b.section;
            })->section;
        KeyPlace trigger{kNoSection, INT64_MAX};
        for (KeyPlace const& place : where) {
            if (place.section != first &&
                (place.section < trigger.section || (place.section == trigger.section && place.line < trigger.line)))
                trigger = place;
        }
        if (trigger.section == kNoSection)
            continue;
        IniManager::KeyPlaces named{key, {}};
        for (KeyPlace const& place : where)
            named.places.emplace_back(names[place.section], place.line);
        found.emplace_back(trigger, std::move(named));
    }
    std::sort(found.begin(), found.end(), [](auto const& a, auto const& b) {
        return a.first.section != b.first.section ? a.first.section < b.first.section : a.first.line < b.first.line;
    });
    for (auto& entry : found)
        several.push_back(std::move(entry.second));
    return true;
}

bool IniScan::Retell(OSFile& file)
{
    sink->Restart();
    names.clear();
    byName.clear();
    current = kNoSection;
    line = 0;
    pending = false;
    retelling = true;
    if (!rules->wholeBuffer && !file.Rewind())
        return false;
    ForEachLine(file, [this](char const* at, std::size_t length) { return Line(at, length); });
    return true;
}

void IniScan::Report() const
{
    if (!rules->report || !(g_dwPrintFlags & kDiagnosticFlag))
        return;
    switch (failure) {
    case Failure::Invalid:
        dPrint(kDiagnosticLevel, "Invalid structure in INI file '%s' on line %lld.\n", path.c_str(),
               static_cast<long long>(failureLine));
        break;
    case Failure::Repeat:
        dPrint(kDiagnosticLevel, "Repeated key in INI file '%s' on line %d.\n", path.c_str(),
               static_cast<int>(ReaderKeyLine(failureLine)));
        break;
    case Failure::Read:
        dPrint(kDiagnosticLevel, "Cannot read file '%s': %s.\n", path.c_str(), readProblem.Reason().c_str());
        break;
    case Failure::None:
    case Failure::Refused:
        break;
    }
}

IniScan::Outcome IniScan::Run(FileLocation const& location, FileIdentity expected, std::string const& path_,
                              Rules const& rules_, ScanSink& sink_)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting)) {
        if (rules_.report)
            ReportOpenFailure(path_.c_str(), file.Problem());
        return Outcome::Failed;
    }
    Outcome const outcome = Run(file, path_, rules_, sink_);
    file.Close();
    return outcome;
}

IniScan::Outcome IniScan::Run(OSFile& file, std::string const& path_, Rules const& rules_, ScanSink& sink_)
{
    rules = &rules_;
    sink = &sink_;
    path = path_;
    state = file.State();
    std::size_t const expectedSize = static_cast<std::size_t>(std::max<off_t>(state.size, 0));
    keys.emplace(KeyFingerprints::ExpectedIn(expectedSize));
    if (rules->wholeBuffer && !ReadWholeFile(file, text, size)) {
        readProblem = file.Problem();
        failure = Failure::Read;
        Report();
        return Outcome::Failed;
    }
    bool const whole = ForEachLine(file, [this](char const* at, std::size_t length) { return Line(at, length); });
    if (whole && pending)
        EnterPending();
    if (stopped)
        return Outcome::Stopped;
    if (!whole && failure == Failure::None) {
        readProblem = file.Problem();
        failure = Failure::Read;
        failureLine = line + 1;
    }
    if (!keys->AllDifferent()) {
        twice = true;
        Compare(file, keys->Repeated());
        if (failure == Failure::Repeat)
            Retell(file);
    }
    keys.reset();
    Report();
    return failure == Failure::None ? Outcome::Loaded : Outcome::Failed;
}

} // namespace Vyr::Ini
