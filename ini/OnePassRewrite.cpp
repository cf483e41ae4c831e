#include "ini/OnePassRewrite.h"

#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/IniScan.h"

#include <algorithm>
#include <optional>

namespace Vyr::Ini {

namespace {

// Saved lines are gathered into blocks before they go to the writer: an
// eighth of the file, within these bounds.
constexpr std::size_t kOutputBlock = std::size_t{1} << 18;
constexpr std::size_t kSmallestOutputBlock = std::size_t{1} << 14;
// A stretch of the file that the saved form repeats byte for byte is copied
// by the kernel once it is this long; a shorter one goes through the block.
constexpr std::size_t kSmallestCopy = std::size_t{1} << 16;
// A longer stretch is copied in parts of this size as the scan goes, so that
// the disk writes the first ones while the scan reads on.
constexpr std::size_t kCopyPart = std::size_t{1} << 23;
constexpr std::uint64_t kNowhere = static_cast<std::uint64_t>(-1);

// A sink of the scan: the saved form of the document, line by line, as the
// file's sections and keys come. A read-only pass (no writer) takes the same
// decisions without writing or calling newValue.
//
// A file saved by this system is mostly its own saved form already: each key
// line that ends with CR LF and stays as it was, each header so ending (with
// the empty line before it, but for the first), is the very bytes that the
// saved form puts there. Such lines that follow each other in the file make
// one stretch, which goes from the file to the replacement without passing
// through this process (IniWriter::CopyLines) once it is long enough.
class Rewrite : public ScanSink
{
public:
    Rewrite(IniWriter* writer_, OSFile const& source_, EntryChange const& change_, std::size_t fileSize)
        : writer(writer_), source(source_), change(change_)
    {
        // A fresh page costs more than a write.
        blockSize = std::min(kOutputBlock, std::max(fileSize / 8, kSmallestOutputBlock));
        if (writer != nullptr)
            block.reserve(blockSize + 256);
    }

    // A read-only pass that stops at the first entry `key`.
    void StopAtKey() { stopAtKey = true; }
    // What a read-only pass that stopped at the first entry `key` learnt:
    // whether it stopped there, and the entry's value.
    bool StoppedAtKey() const { return stoppedAtKey; }
    std::string const& OldValue() const { return oldValue; }
    // A Move: how the value of the entry is learnt when its new section ends
    // before the entry comes: `valueFrom(offset)` reads on from the offset
    // of the header that ends the section (none when the entry does not
    // come).
    void ReadAheadWith(std::function<std::optional<std::string>(std::uint64_t)> valueFrom_)
    {
        valueFrom = std::move(valueFrom_);
    }

    // A repeated header stops the pass: the document gathers the section's
    // entries under its first one.
    bool Section(std::size_t, std::string_view name, bool first, LineSpan const& header = LineSpan());
    bool Key(std::size_t, std::string_view key, std::string_view value, LineSpan const& line);
    // Lines told again after a repeated key: the scan fails, the pass with it.
    void Restart() { restarted = true; }

    // After a scan that loaded the file, whose sections are `sections`: the
    // sections of `appended` that the file lacks, and the check that the
    // change was made. False when it was not.
    bool End(std::vector<std::string> const& sections, std::vector<std::string> const& appended);

private:
    // Puts the appended or moved entry where it goes, when the section that
    // ends is its section.
    void EndSection();
    // What a writing pass writes for the entry whose value is `old`:
    // newValue(old), asked once (`old` when it declined, which fails the
    // pass).
    std::string_view Written(std::string_view old);
    // Writes the line a b c CR LF; `from` is where the file holds the very
    // same bytes, or kNowhere.
    void Emit(std::uint64_t from, std::string_view a, std::string_view b = {}, std::string_view c = {});
    // Ends the stretch of the file that the output repeats: copies it when
    // it was long enough to be left out of the block.
    void EndCopy();
    void Flush();

    IniWriter* writer; // none for a read-only pass
    OSFile const& source;
    EntryChange const& change;
    // The stretch [copyFrom, copyTo) of the file that the output repeats
    // last; the block holds its bytes from blockAtCopy on unless `copying`.
    std::uint64_t copyFrom = 0;
    std::uint64_t copyTo = kNowhere;
    std::size_t blockAtCopy = 0;
    bool copying = false;
    bool headers = false;  // a header was written
    bool inTarget = false; // the open section is the one to append or move to
    bool targetMet = false;
    bool changed = false; // the first entry `key` was met
    bool placed = false;  // Move: the entry was written where it goes
    bool stopAtKey = false;
    bool stoppedAtKey = false;
    bool valueAhead = false; // Move: oldValue was read ahead
    bool restarted = false;
    std::string oldValue; // Move: the entry's value, once known
    std::function<std::optional<std::string>(std::uint64_t)> valueFrom;
    std::optional<std::optional<std::string>> computed;
    std::size_t blockSize = kOutputBlock;
    std::string block;
};

std::string_view Rewrite::Written(std::string_view old)
{
    if (writer == nullptr)
        return old;
    if (!computed)
        computed = change.newValue(old);
    return *computed ? std::string_view(**computed) : old;
}

void Rewrite::Emit(std::uint64_t from, std::string_view a, std::string_view b, std::string_view c)
{
    if (writer == nullptr)
        return;
    std::size_t const length = a.size() + b.size() + c.size() + 2;
    if (from == kNowhere || from != copyTo) {
        EndCopy();
        if (from != kNowhere) {
            copyFrom = from;
            copyTo = from;
            blockAtCopy = block.size();
        }
    }
    if (from != kNowhere) {
        copyTo += length;
        if (copying) {
            if (copyTo - copyFrom >= kCopyPart) {
                Flush(); // the lines before the stretch
                writer->CopyLines(source, copyFrom, static_cast<std::size_t>(copyTo - copyFrom));
                copyFrom = copyTo;
            }
            return;
        }
        if (copyTo - copyFrom >= kSmallestCopy) {
            // Long enough: the stretch leaves the block and goes from file to file.
            block.resize(blockAtCopy);
            copying = true;
            return;
        }
    }
    block.append(a.data(), a.size()).append(b.data(), b.size()).append(c.data(), c.size()).append("\r\n", 2);
    if (block.size() >= blockSize)
        Flush();
}

void Rewrite::EndCopy()
{
    if (copying) {
        Flush();
        writer->CopyLines(source, copyFrom, static_cast<std::size_t>(copyTo - copyFrom));
        copying = false;
    }
    copyTo = kNowhere;
}

void Rewrite::Flush()
{
    if (writer != nullptr && !block.empty())
        writer->WriteLines(block);
    block.clear();
    // A stretch whose start went out with the block starts again here.
    if (!copying && copyTo != kNowhere) {
        copyFrom = copyTo;
        blockAtCopy = 0;
    }
}

bool Rewrite::Section(std::size_t, std::string_view name, bool first, LineSpan const& header)
{
    if (!first || restarted)
        return false;
    // A Move whose new section ends before its entry came: the entry goes at
    // the section's end, with the value read on from here.
    if (inTarget && valueFrom && !changed && !valueAhead) {
        if (std::optional<std::string> value = valueFrom(header.offset)) {
            oldValue = std::move(*value);
            valueAhead = true;
        }
    }
    EndSection();
    // The header line, and the empty line before it, as the file holds them.
    bool const same = header.crlf && (!headers || header.afterBlank);
    if (headers)
        Emit(same ? header.offset - 2 : kNowhere, {});
    Emit(same ? header.offset : kNowhere, "[", name, "]");
    headers = true;
    inTarget = (change.kind == EntryChange::Kind::Append || change.kind == EntryChange::Kind::Move) &&
               name == std::string_view(change.section);
    targetMet = targetMet || inTarget;
    return !(computed && !*computed);
}

bool Rewrite::Key(std::size_t, std::string_view key, std::string_view value, LineSpan const& line)
{
    if (restarted)
        return false;
    if (change.kind == EntryChange::Kind::Rename && key == std::string_view(change.newKey))
        return false; // the new key stands already
    if (changed || key != std::string_view(change.key)) {
        // The line is key '=' value and its line end: most often the next
        // line of a stretch being copied, which only grows by it.
        if (copying && line.crlf && line.offset == copyTo && copyTo + line.length - copyFrom < kCopyPart) {
            copyTo += line.length;
            return true;
        }
        Emit(line.crlf ? line.offset : kNowhere, key, "=", value);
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
        Emit(kNowhere, key, "=", Written(value));
        break;
    case EntryChange::Kind::Remove:
        if (change.newValue)
            Written(value);
        break;
    case EntryChange::Kind::Append:
        return false; // the key stands already
    case EntryChange::Kind::Move:
        if (inTarget) {
            // Already in its section: it stays where it is.
            Emit(kNowhere, key, "=", Written(value));
            placed = true;
        } else if (!placed) {
            oldValue = std::string(value); // for the end of the section
        }
        break;
    case EntryChange::Kind::Rename:
        Emit(kNowhere, change.newKey, "=", Written(value));
        break;
    }
    return !(computed && !*computed);
}

void Rewrite::EndSection()
{
    if (inTarget && writer != nullptr) {
        if (change.kind == EntryChange::Kind::Append) {
            Emit(kNowhere, change.key, "=", Written(std::string_view()));
        } else if (change.kind == EntryChange::Kind::Move && !placed && (changed || valueAhead)) {
            Emit(kNowhere, change.key, "=", Written(oldValue));
            placed = true;
        }
    }
    inTarget = false;
}

bool Rewrite::End(std::vector<std::string> const& sections, std::vector<std::string> const& appended)
{
    EndSection();
    for (std::string const& name : appended) {
        if (std::find(sections.begin(), sections.end(), name) == sections.end())
            Section(0, name, true);
    }
    EndSection();
    EndCopy();
    Flush();
    if (computed && !*computed)
        return false; // declined
    switch (change.kind) {
    case EntryChange::Kind::Append:
        return targetMet;
    case EntryChange::Kind::Move:
        return changed && placed;
    case EntryChange::Kind::Replace:
    case EntryChange::Kind::Remove:
    case EntryChange::Kind::Rename:
        break;
    }
    return changed;
}

// The scan of `file` from its first byte into `rewrite`, without a
// diagnostic: Loaded when the file loads with no key in two sections. A pass
// that stops at a key looks for no repeated key, which only a whole pass
// finds.
IniScan::Outcome Scan(OSFile& file, std::string const& path, Rewrite& rewrite, IniScan& scan, bool stopsAtKey = false)
{
    IniScan::Rules rules;
    // As UniqueKeyIniManager loads: any section but the empty name, which
    // would hold the keys before any header.
    rules.allowed = [](std::string const& name) { return !name.empty(); };
    rules.report = false;
    rules.findRepeats = !stopsAtKey;
    IniScan::Outcome const outcome = scan.Run(file, path, rules, rewrite);
    if (outcome == IniScan::Outcome::Loaded && !scan.KeysInSeveralSections().empty())
        return IniScan::Outcome::Failed;
    return outcome;
}

// The value of the first entry `change.key` from `offset`, where a header
// stands, of the file that `identity` names, opened again and read without
// writing; none when the entry does not come or the file cannot be read so.
std::optional<std::string> ValueFrom(FileLocation const& location, FileIdentity identity, EntryChange const& change,
                                     std::uint64_t offset)
{
    OSFile file(location, identity);
    if (!file.Open(OSFileRead, OSFileOpenExisting) || !file.Rewind(offset))
        return std::nullopt;
    std::size_t const size = static_cast<std::size_t>(std::max<off_t>(file.State().size, 0));
    Rewrite check(nullptr, file, change, size);
    check.StopAtKey();
    IniScan scan;
    if (Scan(file, location.Path(), check, scan, true) != IniScan::Outcome::Stopped || !check.StoppedAtKey())
        return std::nullopt;
    return check.OldValue();
}

} // namespace

OnePassOutcome RewriteInOnePass(FileLocation const& location, FileIdentity expected,
                                std::vector<std::string> const& appended, EntryChange const& change)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting))
        return OnePassOutcome::NotTaken;
    std::size_t const size = static_cast<std::size_t>(std::max<off_t>(file.State().size, 0));
    std::string const& path = location.Path();
    // A read-only pass first, for an append whose value is costly: no
    // section may hold the key before the value is computed.
    if (change.kind == EntryChange::Kind::Append && change.checkBeforeValue) {
        Rewrite check(nullptr, file, change, size);
        IniScan scan;
        if (Scan(file, path, check, scan) != IniScan::Outcome::Loaded || !check.End(scan.Sections(), appended) ||
            !file.Rewind())
            return OnePassOutcome::NotTaken;
    }
    // The replacement stands for the very file that is read.
    bool open = false;
    IniWriter writer(location, file.State().identity, open, IniWriter::OpenFailure::Silent);
    if (!open)
        return OnePassOutcome::NotTaken;
    Rewrite rewrite(&writer, file, change, size);
    if (change.kind == EntryChange::Kind::Move) {
        FileIdentity const identity = file.State().identity;
        rewrite.ReadAheadWith([&location, identity, &change](std::uint64_t offset) {
            return ValueFrom(location, identity, change, offset);
        });
    }
    IniScan scan;
    // Stretches of the file are copied as the scan goes and at its end; the
    // file must then still be what the scan read, which the lock held by the
    // caller promises and this makes sure of.
    bool const taken = Scan(file, path, rewrite, scan) == IniScan::Outcome::Loaded &&
                       rewrite.End(scan.Sections(), appended) && file.Unchanged() && file.Close();
    if (!taken) {
        writer.Discard();
        return OnePassOutcome::NotTaken;
    }
    return writer.Close() ? OnePassOutcome::Saved : OnePassOutcome::NotSaved;
}

} // namespace Vyr::Ini
