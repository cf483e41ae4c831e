#include "ini/OnePassRewrite.h"

#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/KeyFingerprints.h"
#include "ini/LineGrammar.h"
#include "ini/LineStream.h"

#include <algorithm>
#include <unordered_set>

namespace Vyr::Ini {

namespace {

// Saved lines are gathered into blocks before they go to the writer: an
// eighth of the file, within these bounds.
constexpr std::size_t kOutputBlock = std::size_t{1} << 18;
constexpr std::size_t kSmallestOutputBlock = std::size_t{1} << 14;

// The saved form of the document, line by line, as the file's lines come.
class Rewrite
{
public:
    Rewrite(IniWriter& writer_, EntryChange const& change_, std::size_t fileSize)
        : writer(writer_), change(change_), keys(KeyFingerprints::ExpectedIn(fileSize))
    {
        // A fresh page costs more than a write.
        blockSize = std::min(kOutputBlock, std::max(fileSize / 8, kSmallestOutputBlock));
        block.reserve(blockSize + 256);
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
    // Puts the appended entry where it goes, when the section that ends is
    // its section.
    void EndSection();
    void Emit(std::string_view a, std::string_view b = {}, std::string_view c = {});
    void Flush();

    IniWriter& writer;
    EntryChange const& change;
    KeyFingerprints keys;
    std::unordered_set<std::string> sections; // the names met
    std::size_t current = 0;                  // sections met; the one open is current - 1
    bool inTarget = false;                    // the open section is the one to append to
    bool targetMet = false;
    bool changed = false; // the first entry `key` was met
    std::size_t blockSize = kOutputBlock;
    std::string block;
};

void Rewrite::Emit(std::string_view a, std::string_view b, std::string_view c)
{
    block.append(a.data(), a.size()).append(b.data(), b.size()).append(c.data(), c.size()).append("\r\n", 2);
    if (block.size() >= blockSize)
        Flush();
}

void Rewrite::Flush()
{
    writer.WriteLines(block);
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
        return Header(parsed.name);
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
    inTarget = change.kind == EntryChange::Kind::Append && name == change.section;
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
    if (changed || key != change.key) {
        Emit(key, "=", value);
        return true;
    }
    changed = true;
    switch (change.kind) {
    case EntryChange::Kind::Replace:
        Emit(key, "=", change.newValue(value));
        return true;
    case EntryChange::Kind::Remove:
        return true;
    case EntryChange::Kind::Append:
        break;
    }
    return false; // the key stands already
}

void Rewrite::EndSection()
{
    if (inTarget)
        Emit(change.key, "=", change.newValue(std::string_view()));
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
    return change.kind == EntryChange::Kind::Append ? targetMet : changed;
}

} // namespace

OnePassOutcome RewriteInOnePass(FileLocation const& location, FileIdentity expected,
                                std::vector<std::string> const& appended, EntryChange const& change)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting))
        return OnePassOutcome::NotTaken;
    // The replacement stands for the very file that is read.
    bool open = false;
    IniWriter writer(location, file.State().identity, open, IniWriter::OpenFailure::Silent);
    if (!open)
        return OnePassOutcome::NotTaken;
    Rewrite rewrite(writer, change, static_cast<std::size_t>(std::max<off_t>(file.State().size, 0)));
    LineStream lines;
    bool const taken = lines.ForEachLine(file, [&rewrite](char const* line,
                                                          std::size_t length) { return rewrite.Line(line, length); }) &&
                       file.Close() && rewrite.End(appended);
    if (!taken) {
        writer.Discard();
        return OnePassOutcome::NotTaken;
    }
    return writer.Close() ? OnePassOutcome::Saved : OnePassOutcome::NotSaved;
}

} // namespace Vyr::Ini
