/*
 * Parses a whole INI text in one go. SplitLines cuts the text into lines without their line ends.
 * ParseWholeText then sorts each line into skipped, header, key line or invalid, and collects
 * headers and key lines as facts until the first invalid line. The section name carries from each
 * header to the key lines after it, and Describe prints the facts one per line.
 */
#include "IniTextModel.h"

#include "FuzzSupport.h"

namespace VyrFuzz {

namespace {

// The lines of the text without their line ends. A line ends at LF, at CR LF
// and at a CR followed by anything else or by nothing; a last line without a
// line end is a line too.
std::vector<std::string> SplitLines(std::string const& text)
{
    std::vector<std::string> lines;
    std::string line;
    bool inLine = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '\n' || c == '\r') {
            // A CR directly followed by LF is a single line end, so "a\r\nb" gives two lines while
            // "a\r\rb" gives three, the middle one empty.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
            inLine = false;
        } else {
            line.push_back(c);
            inLine = true;
        }
    }
    // Only text after the last line end adds a line here, so "a\n" is one line, not two.
    if (inLine)
        lines.push_back(line);
    return lines;
}

} // namespace

IniTextModel ParseWholeText(std::string const& text, std::string const& initialSection)
{
    IniTextModel model;
    std::vector<std::string> const lines = SplitLines(text);
    // Counts every line of the text, including those after an invalid one.
    model.lineCount = static_cast<std::int32_t>(lines.size());
    std::string section = initialSection;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string const& line = lines[i];
        // A NUL anywhere makes the line invalid, even when it starts with ';' or is bracketed.
        bool const hasNul = line.find('\0') != std::string::npos;
        if (line.empty() || (!hasNul && line[0] == ';'))
            continue;
        IniFact fact;
        if (!hasNul && line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            fact.isHeader = true;
            fact.section = section;
            model.facts.push_back(fact);
            continue;
        }
        // The first '=' splits the line, and nothing is trimmed, so "a=b=c" gives key "a" and
        // value "b=c".
        std::size_t const equals = line.find('=');
        if (hasNul || equals == std::string::npos) {
            // Line numbers start at 1, and the facts end just before this line.
            model.errorLine = static_cast<std::int32_t>(i + 1);
            break;
        }
        fact.section = section;
        fact.key = line.substr(0, equals);
        fact.value = line.substr(equals + 1);
        model.facts.push_back(fact);
    }
    return model;
}

std::string Describe(std::vector<IniFact> const& facts)
{
    std::string text;
    for (IniFact const& fact : facts) {
        if (fact.isHeader)
            text += "  [" + Escape(fact.section) + "]\n";
        else
            text += "  " + Escape(fact.section) + ": " + Escape(fact.key) + " = " + Escape(fact.value) + "\n";
    }
    return text;
}

} // namespace VyrFuzz
