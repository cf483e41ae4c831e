#ifndef VYR_PLATFORM_BACKGROUNDFLUSH_H
#define VYR_PLATFORM_BACKGROUNDFLUSH_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Vyr {

// Flushes a file to the disk (fdatasync) on a thread of its own while its
// writer goes on writing it. Most of a large file's cost at its final fsync
// is the disk taking the data from its cache; asked for part by part as the
// file is written, that work overlaps the writing, and the final fsync finds
// only the last part left. The final fsync stays the writer's promise:
// these flushes only bring work forward.
//
// A flush that fails is told by Finish, and must fail the save: the system
// tells a write error to the first flush of the open file that meets it, and
// may not tell it again to the final fsync. Where no thread can be started,
// nothing is flushed ahead. The thread takes no signal: each goes to the
// writer's thread, as if there were no other.
class BackgroundFlush
{
public:
    // The name of the thread (at most 15 bytes, the system's limit).
    static constexpr char const* kThreadName = "save-flush";

    BackgroundFlush() = default;
    ~BackgroundFlush() { Finish(); }
    BackgroundFlush(BackgroundFlush const&) = delete;
    BackgroundFlush& operator=(BackgroundFlush const&) = delete;

    // Asks for what was written to `descriptor` so far to be flushed, once
    // the flush under way, if any, has ended. `descriptor` stays open until
    // Finish has returned. Nothing happens after Finish.
    void Request(int descriptor);

    // The errno of the first flush that failed so far, or 0: the writer
    // need not write on for a disk that refused what it had.
    int Error();

    // Waits for the flush under way (one only asked for is left to the
    // writer's own fsync) and ends the thread. The errno of the first flush
    // that failed, or 0.
    int Finish();

private:
    void Run();

    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    int file = -1;
    bool requested = false;
    bool finished = false;
    int error = 0;
};

} // namespace Vyr

#endif
