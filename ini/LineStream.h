#ifndef VYR_INI_LINESTREAM_H
#define VYR_INI_LINESTREAM_H

#include "VyrOpcUaAuth/ini/IniSection.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/LineGrammar.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace Vyr::Ini {

// Reads a file block by block into one buffer that it reuses, and hands out
// its lines exactly as a split of the whole text would (FindLineEnd and
// LineEndLength; a CR that is the last byte of the file is a line end of its
// own). A pass over a large file so touches no more memory than one block
// and its longest line.
class LineStream
{
public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 18;

    explicit LineStream(std::size_t blockSize_ = kBlockSize) : blockSize(blockSize_ < 2 ? 2 : blockSize_) {}

    // Reads `file`, open for reading, to its end and calls
    // `visit(char const* line, std::size_t length, LineFacts const& facts)` for
    // each line, without its line end, in order (`facts` as FindLineEnd found
    // them, with the line end's length); the bytes stay valid during the call only. `visit`
    // returns false to stop the pass. Returns false when it did, or when a
    // read failed (file.Problem() says why).
    template <class Visit>
    bool ForEachLine(OSFile& file, Visit visit);

private:
    static constexpr std::size_t kLargestRead = std::size_t{1} << 30;
    static constexpr std::size_t kSmallestBlock = std::size_t{1} << 16;

    std::size_t blockSize;
    std::vector<char, TableAllocator<char>> buffer;
};

template <class Visit>
bool LineStream::ForEachLine(OSFile& file, Visit visit)
{
    // A small file is read in smaller blocks: a fresh page costs more than
    // a read. A block is never smaller than the file's own reads, so that
    // each read goes straight into it.
    std::size_t const size = static_cast<std::size_t>(std::max<off_t>(file.State().size, 0));
    buffer.resize(std::min(blockSize, std::max(size / 8, kSmallestBlock)));
    std::size_t held = 0; // bytes at the buffer's start that begin a line not yet handed out
    for (bool atEnd = false; !atEnd;) {
        if (held == buffer.size())
            buffer.resize(buffer.size() * 2); // a line longer than the buffer
        int count = 0;
        std::size_t const room = std::min(buffer.size() - held, kLargestRead);
        if (!file.Read(buffer.data() + held, static_cast<int>(room), &count))
            return false;
        atEnd = count == 0;
        std::size_t const filled = held + static_cast<std::size_t>(count);
        char const* const data = buffer.data();
        std::size_t start = 0; // first byte of the next line
        while (start < filled) {
            LineFacts facts;
            std::size_t const end = FindLineEnd(data, start, filled, facts);
            if (end == filled && !atEnd)
                break; // the line goes on in the next block
            bool undecided = false;
            facts.endLength = end == filled ? 0 : LineEndLength(data, end, filled, undecided);
            if (undecided && !atEnd)
                break; // an LF in the next block may belong to this CR
            std::size_t const next = end + facts.endLength;
            if (!visit(data + start, end - start, static_cast<LineFacts const&>(facts)))
                return false;
            start = next;
        }
        held = filled - start;
        std::memmove(buffer.data(), data + start, held);
    }
    return true;
}

} // namespace Vyr::Ini

#endif
