#include "VyrOpcUaAuth/platform/FileLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

FileLock::~FileLock()
{
    Release();
}

void FileLock::Release()
{
    if (fd >= 0) {
        ::close(fd); // closing the last descriptor releases the lock
        fd = -1;
    }
}

FileLock::Result FileLock::Acquire(std::string const& path, int timeoutMilliseconds)
{
    Release();
    using Clock = std::chrono::steady_clock;
    Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    std::chrono::microseconds pause(200);

    for (;;) {
        int const candidate = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (candidate < 0) {
            error = errno;
            return Result::NoFile;
        }
        for (;;) {
            if (::flock(candidate, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = errno;
                ::close(candidate);
                return Result::Failed;
            }
            if (Clock::now() >= deadline) {
                error = EWOULDBLOCK;
                ::close(candidate);
                return Result::TimedOut;
            }
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(20))
                pause *= 2;
        }

        // The holder may have replaced the file while we waited: the lock
        // counts only if the locked file is still the one at the path.
        struct stat locked;
        struct stat current;
        if (::fstat(candidate, &locked) == 0 && ::stat(path.c_str(), &current) == 0 &&
            locked.st_dev == current.st_dev && locked.st_ino == current.st_ino) {
            fd = candidate;
            error = 0;
            return Result::Locked;
        }
        ::close(candidate);
        if (Clock::now() >= deadline) {
            error = EWOULDBLOCK;
            return Result::TimedOut;
        }
    }
}
