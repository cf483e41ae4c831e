#ifndef VYR_FUZZ_INITEXTMODEL_H
#define VYR_FUZZ_INITEXTMODEL_H

// A plain parse of a whole INI text at once, written independently of the
// stream reader so that the two can be compared: split the text into lines,
// classify each line, list what the lines say.

#include <cstdint>
#include <string>
#include <vector>

namespace VyrFuzz {

// One thing the text says, in text order: a section header (isHeader, name in
// `section`) or a key line (key and value, `section` holding the name of the
// last header before it, or the caller's initial name).
struct IniFact
{
    bool isHeader = false;
    std::string section;
    std::string key;
    std::string value;

    bool operator==(IniFact const& other) const
    {
        return isHeader == other.isHeader && section == other.section && key == other.key && value == other.value;
    }
};

struct IniTextModel
{
    std::vector<IniFact> facts; // up to the first invalid line
    std::int32_t errorLine = 0; // number of the first invalid line, 0 if none
    std::int32_t lineCount = 0; // lines of the whole text
};

IniTextModel ParseWholeText(std::string const& text, std::string const& initialSection);

std::string Describe(std::vector<IniFact> const& facts);

} // namespace VyrFuzz

#endif
