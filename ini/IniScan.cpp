#include "ini/IniScan.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "ini/ReadWholeFile.h"
#include "platform/Descriptor.h"

#include <algorithm>
#include <climits>
#include <sys/stat.h>
#include <unordered_set>

namespace Vyr::Ini {

namespace {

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

bool IniScan::SectionIndex(std::string_view name, std::size_t& index, bool& first)
{
    std::string owned(name);
    auto const found = byName.find(owned);
    if (found != byName.end()) {
        index = found->second;
        first = false;
        return true;
    }
    if (!rules->allowed(owned)) {
        failure = Failure::Refused;
        failureLine = line;
        return false;
    }
    index = names.size();
    first = true;
    byName.emplace(owned, index);
    names.push_back(std::move(owned));
    return true;
}

bool IniScan::Compare(OSFile& file, std::vector<std::uint64_t> const& collided)
{
    // Only the lines before the error, if there was one, count.
    std::int64_t const last = failure == Failure::None ? INT64_MAX : failureLine - 1;
    std::unordered_set<std::uint64_t> const suspects(collided.begin(), collided.end());
    std::unordered_map<std::string, std::vector<KeyPlace>> places;
    std::int64_t at = 0;
    // A header that the first pass did not enter: right before the failing
    // line, or in a file changed in place since.
    constexpr std::size_t kNotEntered = kNoSection - 1;
    std::size_t section = kNoSection;
    std::int64_t repeat = 0;
    bool changed = false;
    auto const visit = [&](char const* data, std::size_t length, LineFacts const& facts) {
        if (++at > last)
            return false;
        ParsedLine const parsed = ParseLine(data, length, facts);
        if (parsed.kind == LineKind::Header) {
            auto const found = byName.find(std::string(parsed.name));
            section = found == byName.end() ? kNotEntered : found->second;
            return true;
        }
        if (parsed.kind != LineKind::Key || suspects.count(KeyFingerprints::Of(parsed.key)) == 0)
            return true;
        if (section == kNoSection) {
            auto const found = byName.find(std::string());
            section = found == byName.end() ? kNotEntered : found->second;
        }
        if (section == kNotEntered) {
            changed = true; // the first pass entered the section of every key line before the failing one
            return false;
        }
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
    // A program that takes no lock may have rewritten the file in place
    // since it was opened; then the text read again is not the one the sink
    // was told, even where every header in it was met before.
    if (!changed && !rules->wholeBuffer && !file.Unchanged()) {
        readProblem = file.Problem();
        failure = Failure::Read;
        failureLine = line + 1;
        return false;
    }
    if (changed) {
        // Read again, the text is not the one the sink was told.
        readProblem = FileProblem::Replaced(S_IFREG);
        failure = Failure::Read;
        failureLine = line + 1;
        return false;
    }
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

bool IniScan::ReadWithHeader(LineSpan const& span, std::size_t length) const
{
    constexpr std::uint64_t kRead = 200;
    // The file comes from the system in blocks, and no read of the reader
    // crosses the end of one.
    constexpr std::uint64_t kBlock = Descriptor::kBlockSize;
    if (span.length == length)
        return false; // the last line, without a line end: complete only once the file has ended
    // The reads up to the one that holds the header's line end, or the
    // whole file; a line is whole once the first byte of its line end is read.
    std::uint64_t const headerEnd = pendingSpan.offset + pendingSpan.length - (pendingSpan.crlf ? 2 : 1);
    std::uint64_t const block = headerEnd / kBlock * kBlock;
    std::uint64_t const read = std::min(block + ((headerEnd - block) / kRead + 1) * kRead, block + kBlock);
    std::uint64_t const fileSize =
        rules->wholeBuffer ? size : static_cast<std::uint64_t>(std::max<off_t>(state.size, 0));
    return read >= fileSize || span.offset + length < read;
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

bool IniScan::Begin(OSFile& file, std::string const& path_, Rules const& rules_)
{
    rules = &rules_;
    path = path_;
    state = file.State();
    std::size_t const expectedSize = static_cast<std::size_t>(std::max<off_t>(state.size, 0));
    if (rules->findRepeats)
        keys.emplace(KeyFingerprints::ExpectedIn(expectedSize));
    if (rules->wholeBuffer && !ReadWholeFile(file, text, size)) {
        readProblem = file.Problem();
        failure = Failure::Read;
        Report();
        return false;
    }
    return true;
}

bool IniScan::Finish(OSFile& file, bool whole)
{
    if (!whole && failure == Failure::None) {
        readProblem = file.Problem();
        failure = Failure::Read;
        failureLine = line + 1;
    }
    if (!keys || keys->AllDifferent())
        return false;
    twice = true;
    Compare(file, keys->Repeated());
    return failure == Failure::Repeat;
}

} // namespace Vyr::Ini
