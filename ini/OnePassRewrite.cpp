#include "ini/OnePassRewrite.h"

#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/KeyFingerprints.h"
#include "ini/LineGrammar.h"
#include "ini/LineStream.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace Vyr::Ini {

namespace {

// Saved lines are gathered into blocks before they go to the writer: an
// eighth of the file, within these bounds.
constexpr std::size_t kOutputBlock = std::size_t{1} << 18;
constexpr std::size_t kSmallestOutputBlock = std::size_t{1} << 14;

// The saved form of the document, line by line, as the file's lines come.
// A read-only pass (`dry`) takes the same decisions without writing or
// calling newValue.
class Rewrite
{
public:
    Rewrite(IniWriter* writer_, EntryChange const& change_, std::size_t fileSize)
        : writer(writer_), change(change_), keys(KeyFingerprints::ExpectedIn(fileSize))
    {
        // A fresh page costs more than a write.
        blockSize = std::min(kOutputBlock, std::max(fileSize / 8, kSmallestOutputBlock));
        if (writer != nullptr)
            block.reserve(blockSize + 256);
    }

    // A read-only pass that stops at the first entry `key`.
    void StopAtKey() { stopAtKey = true; }
    // What a read-only pass that stopped at the first entry `key` learnt:
    // whether it stopped there, the entry's value, and whether the section
    // of a Move had ended before it.
    bool StoppedAtKey() const { return stoppedAtKey; }
    std::string const& OldValue() const { return oldValue; }
    bool TargetEndedBefore() const { return targetMet && !inTarget; }
    // A Move: the value of the entry, learnt by a read-only pass, for a
    // section that ends before the entry comes.
    void ValueAhead(std::string old)
    {
        oldValue = std::move(old);
        valueAhead = true;
    }

    // One line of the file, without its line end. False when the pass
    // cannot go on without a decision of the document's load.
    bool Line(char const* line, std::size_t length);
    // After the last line: the sections of `appended` that the file lacks,
    // and the check that the change was made. False when it was not.
    bool End(std::vector<std::string> const& appended);

private:
    bool Header(std::string_view name);
    bool Key(std::string_view key, std::string_view value);
    // Puts the appended or moved entry where it goes, when the section that
    // ends is its section.
    void EndSection();
    // newValue(old), called once; null when it declines the change.
    std::string const* NewValue(std::string_view old);
    // What a writing pass writes for the entry whose value is `old`: its new
    // value (`old` when newValue declined, which fails the pass).
    std::string_view Written(std::string_view old);
    void Emit(std::string_view a, std::string_view b = {}, std::string_view c = {});
    void Flush();

    IniWriter* writer; // none for a read-only pass
    EntryChange const& change;
    KeyFingerprints keys;
    std::unordered_set<std::string> sections; // the names met
    std::size_t current = 0;                  // sections met; the one open is current - 1
    bool inTarget = false;                    // the open section is the one to append or move to
    bool targetMet = false;
    bool changed = false; // the first entry `key` was met
    bool placed = false;  // Move: the entry was written where it goes
    bool stopAtKey = false;
    bool stoppedAtKey = false;
    bool valueAhead = false;
    std::string oldValue; // Move: the entry's value, once known
    bool computed = false;
    std::optional<std::string> computedValue;
    bool declined = false; // newValue declined: the pass fails
    std::size_t blockSize = kOutputBlock;
    std::string block;
};

std::string const* Rewrite::NewValue(std::string_view old)
{
    if (!computed) {
        computedValue = change.newValue(old);
        computed = true;
        declined = !computedValue;
    }
    return computedValue ? &*computedValue : nullptr;
}

std::string_view Rewrite::Written(std::string_view old)
{
    if (writer == nullptr)
        return old;
    std::string const* const value = NewValue(old);
    return value != nullptr ? std::string_view(*value) : old;
}

void Rewrite::Emit(std::string_view a, std::string_view b, std::string_view c)
{
    if (writer == nullptr)
        return;
    block.append(a.data(), a.size()).append(b.data(), b.size()).append(c.data(), c.size()).append("\r\n", 2);
    if (block.size() >= blockSize)
        Flush();
}

void Rewrite::Flush()
{
    if (writer != nullptr)
        writer->WriteLines(block);
    block.clear();
}

bool Rewrite::Line(char const* line, std::size_t length)
{
    ParsedLine const parsed = ParseLine(line, length);
    switch (parsed.kind) {
    case LineKind::Empty:
    case LineKind::Comment:
        return true;
    case LineKind::Header:
        return Header(parsed.name) && !declined;
    case LineKind::Key:
        return Key(parsed.key, parsed.value);
    case LineKind::Invalid:
        break;
    }
    return false;
}

bool Rewrite::Header(std::string_view name)
{
    if (name.empty() || !sections.emplace(name).second)
        return false;
    EndSection();
    if (current > 0)
        Emit({});
    Emit("[", name, "]");
    ++current;
    inTarget =
        (change.kind == EntryChange::Kind::Append || change.kind == EntryChange::Kind::Move) && name == change.section;
    targetMet = targetMet || inTarget;
    return true;
}

bool Rewrite::Key(std::string_view key, std::string_view value)
{
    if (current == 0)
        return false;
    // Whatever its section: a key met twice stands twice in a section, which
    // the load refuses, or in two sections, which a credentials file's user
    // must decide about.
    keys.Add(KeyFingerprints::Of(0, key));
    if (change.kind == EntryChange::Kind::Rename && key == change.newKey)
        return false; // the new key stands already
    if (changed || key != change.key) {
        Emit(key, "=", value);
        return true;
    }
    changed = true;
    if (stopAtKey) {
        stoppedAtKey = true;
        oldValue = std::string(value);
        return false;
    }
    switch (change.kind) {
    case EntryChange::Kind::Replace:
        Emit(key, "=", Written(value));
        return !declined;
    case EntryChange::Kind::Remove:
        if (writer != nullptr && change.newValue)
            NewValue(value);
        return !declined;
    case EntryChange::Kind::Append:
        break;
    case EntryChange::Kind::Move:
        if (inTarget) {
            // Already in its section: it stays where it is.
            Emit(key, "=", Written(value));
            placed = true;
        } else if (!placed) {
            oldValue = std::string(value); // for the end of the section
        }
        return !declined;
    case EntryChange::Kind::Rename:
        Emit(change.newKey, "=", Written(value));
        return !declined;
    }
    return false; // the key stands already
}

void Rewrite::EndSection()
{
    if (inTarget && writer != nullptr) {
        if (change.kind == EntryChange::Kind::Append) {
            Emit(change.key, "=", Written(std::string_view()));
        } else if (change.kind == EntryChange::Kind::Move && !placed && (changed || valueAhead)) {
            Emit(change.key, "=", Written(oldValue));
            placed = true;
        }
    }
    inTarget = false;
}

bool Rewrite::End(std::vector<std::string> const& appended)
{
    if (!keys.AllDifferent())
        return false;
    EndSection();
    for (std::string const& name : appended) {
        if (sections.count(name) == 0 && !Header(name))
            return false;
    }
    EndSection();
    Flush();
    if (declined)
        return false;
    switch (change.kind) {
    case EntryChange::Kind::Append:
        return targetMet;
    case EntryChange::Kind::Move:
        // A read-only pass has placed nothing; the entry and the section
        // both stand.
        return changed && (writer == nullptr ? targetMet : placed);
    case EntryChange::Kind::Replace:
    case EntryChange::Kind::Remove:
    case EntryChange::Kind::Rename:
        break;
    }
    return changed;
}

// Reads the lines of `file` from its first byte into `rewrite`; false when
// the pass stopped or a read failed.
bool Pass(OSFile& file, Rewrite& rewrite)
{
    LineStream lines;
    return lines.ForEachLine(file,
                             [&rewrite](char const* line, std::size_t length) { return rewrite.Line(line, length); });
}

} // namespace

OnePassOutcome RewriteInOnePass(FileLocation const& location, FileIdentity expected,
                                std::vector<std::string> const& appended, EntryChange const& change)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting))
        return OnePassOutcome::NotTaken;
    std::size_t const size = static_cast<std::size_t>(std::max<off_t>(file.State().size, 0));
    // A read-only pass first, when the change needs to know the file before
    // it writes: the value of an entry whose new section ends before it, or
    // that no section holds the key before a costly value is computed.
    std::optional<std::string> ahead;
    bool const moving = change.kind == EntryChange::Kind::Move;
    if (moving || (change.kind == EntryChange::Kind::Append && change.checkBeforeValue)) {
        Rewrite check(nullptr, change, size);
        if (moving) {
            check.StopAtKey();
            if (Pass(file, check) || !check.StoppedAtKey())
                return OnePassOutcome::NotTaken; // no entry `key`, or the text needs the load
            if (check.TargetEndedBefore())
                ahead = check.OldValue();
        } else if (!Pass(file, check) || !check.End(appended)) {
            return OnePassOutcome::NotTaken;
        }
        if (!file.Rewind())
            return OnePassOutcome::NotTaken;
    }
    // The replacement stands for the very file that is read.
    bool open = false;
    IniWriter writer(location, file.State().identity, open, IniWriter::OpenFailure::Silent);
    if (!open)
        return OnePassOutcome::NotTaken;
    Rewrite rewrite(&writer, change, size);
    if (ahead)
        rewrite.ValueAhead(std::move(*ahead));
    bool const taken = Pass(file, rewrite) && file.Close() && rewrite.End(appended);
    if (!taken) {
        writer.Discard();
        return OnePassOutcome::NotTaken;
    }
    return writer.Close() ? OnePassOutcome::Saved : OnePassOutcome::NotSaved;
}

} // namespace Vyr::Ini
