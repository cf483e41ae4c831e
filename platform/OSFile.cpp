#include "VyrOpcUaAuth/platform/OSFile.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size of the blocks in which the file is read from and written to the system.
constexpr std::size_t kBlockSize = 1 << 16;

// Writes all `size` bytes at `offset`, or fails. A write that makes no
// progress counts as a failure.
bool WriteAll(int fd, char const* data, std::size_t size, off_t offset, int& errorNumber)
{
    while (size > 0) {
        ssize_t const n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            return false;
        }
        if (n == 0) {
            errorNumber = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

// Reads the whole content of an open file from its first byte.
bool ReadAll(int fd, std::string& content, int& errorNumber)
{
    content.clear();
    char block[kBlockSize];
    off_t offset = 0;
    for (;;) {
        ssize_t const n = ::pread(fd, block, sizeof block, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            return false;
        }
        if (n == 0)
            return true;
        content.append(block, static_cast<std::size_t>(n));
        offset += n;
    }
}

// The directory part of a path, "." when it has none.
std::string DirectoryOf(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a directory's entries to the disk.
bool SyncDirectory(std::string const& directory, int& errorNumber)
{
    int const dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        errorNumber = errno;
        return false;
    }
    bool ok = ::fsync(dirFd) == 0;
    if (!ok)
        errorNumber = errno;
    ::close(dirFd);
    return ok;
}

// The file that a path names once every symbolic link at its end has been
// followed, whether that file exists yet or not. A relative link is taken
// from the directory that holds it.
std::string FollowLinks(std::string const& path)
{
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        char destination[PATH_MAX];
        ssize_t const length = ::readlink(current.c_str(), destination, sizeof destination);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof destination)
            break;
        std::string next(destination, static_cast<std::size_t>(length));
        if (next[0] != '/')
            next = DirectoryOf(current) + "/" + next;
        current = next;
    }
    return current;
}

mode_t DefaultCreationMode()
{
    mode_t const mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

} // namespace

OSFile::OSFile(char const* path_) : path(path_ != nullptr ? path_ : "") {}

OSFile::~OSFile()
{
    if (state == State::WritingTemporary || state == State::WritingInPlace)
        failed = true; // never commit from the destructor without a Close
    Close();
}

bool OSFile::Fail(int errorNumber)
{
    error = errorNumber;
    failed = true;
    return false;
}

bool OSFile::Open(OSFileReadWriteMode readWriteMode, OSFileOpenMode openMode)
{
    if (state != State::Closed) {
        error = EBUSY;
        return false;
    }
    error = 0;
    failed = false;
    if (readWriteMode == OSFileRead && openMode == OSFileOpenExisting)
        return OpenForReading();
    if (readWriteMode == OSFileWrite && openMode == OSFileReplace)
        return OpenForReplacing();
    error = EINVAL;
    return false;
}

bool OSFile::OpenForReading()
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    readBuffer.clear();
    readPosition = 0;
    state = State::Reading;
    return true;
}

bool OSFile::Read(void* buffer, int size, int* count)
{
    *count = 0;
    if (state != State::Reading || size < 0) {
        error = EBADF;
        return false;
    }
    if (readPosition == readBuffer.size()) {
        readBuffer.resize(kBlockSize);
        readPosition = 0;
        ssize_t n;
        do {
            n = ::read(fd, &readBuffer[0], kBlockSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = errno;
            readBuffer.clear();
            return false;
        }
        readBuffer.resize(static_cast<std::size_t>(n));
    }
    std::size_t const available = readBuffer.size() - readPosition;
    std::size_t const take = available < static_cast<std::size_t>(size) ? available : static_cast<std::size_t>(size);
    std::memcpy(buffer, readBuffer.data() + readPosition, take);
    readPosition += take;
    *count = static_cast<int>(take);
    return true;
}

bool OSFile::OpenForReplacing()
{
    // The file that the content replaces: a symbolic link is followed, so
    // the link stays and the file it points to is replaced.
    target = FollowLinks(path);

    struct stat targetStat;
    targetExists = ::stat(target.c_str(), &targetStat) == 0;
    if (!targetExists && errno != ENOENT) {
        error = errno;
        return false;
    }
    if (targetExists) {
        if (!S_ISREG(targetStat.st_mode)) {
            error = S_ISDIR(targetStat.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        // A file that this process may not write is never replaced, even
        // where the directory would allow it.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            error = errno;
            return false;
        }
        targetMode = targetStat.st_mode & 07777;
    } else {
        targetMode = DefaultCreationMode();
    }

    writeBuffer.clear();
    // Further hard links must keep seeing the file: rewrite it in place.
    if (targetExists && targetStat.st_nlink > 1) {
        state = State::WritingInPlace;
        return true;
    }

    std::string pattern = DirectoryOf(target) + "/." + BaseNameOf(target) + ".XXXXXX";
    fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        state = State::WritingInPlace;
        return true;
    }
    temporaryPath = pattern;
    state = State::WritingTemporary;

    bool ownershipKept = true;
    if (targetExists) {
        struct stat temporaryStat;
        if (::fstat(fd, &temporaryStat) != 0)
            ownershipKept = false;
        else if ((temporaryStat.st_uid != targetStat.st_uid || temporaryStat.st_gid != targetStat.st_gid) &&
                 ::fchown(fd, targetStat.st_uid, targetStat.st_gid) != 0)
            ownershipKept = false;
    }
    if (!ownershipKept || ::fchmod(fd, targetMode) != 0) {
        DiscardTemporary();
        state = State::WritingInPlace;
        return true;
    }
    writeBuffer.reserve(kBlockSize);
    return true;
}

bool OSFile::Write(void const* buffer, int size, int* count)
{
    *count = 0;
    if (state != State::WritingTemporary && state != State::WritingInPlace)
        return Fail(EBADF);
    if (failed)
        return false;
    if (size < 0)
        return Fail(EINVAL);
    writeBuffer.append(static_cast<char const*>(buffer), static_cast<std::size_t>(size));
    if (state == State::WritingTemporary && writeBuffer.size() >= kBlockSize && !FlushWriteBuffer())
        return false;
    *count = size;
    return true;
}

bool OSFile::FlushWriteBuffer()
{
    int errorNumber = 0;
    if (!WriteAll(fd, writeBuffer.data(), writeBuffer.size(), -1, errorNumber))
        return Fail(errorNumber);
    writeBuffer.clear();
    return true;
}

void OSFile::DiscardTemporary()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temporaryPath.empty()) {
        ::unlink(temporaryPath.c_str());
        temporaryPath.clear();
    }
}

bool OSFile::Close()
{
    bool ok = true;
    switch (state) {
    case State::Closed:
        return true;
    case State::Reading:
        ::close(fd);
        fd = -1;
        readBuffer.clear();
        readBuffer.shrink_to_fit();
        break;
    case State::WritingTemporary:
        if (failed) {
            DiscardTemporary();
            ok = false;
        } else {
            ok = CommitTemporary();
        }
        break;
    case State::WritingInPlace:
        ok = !failed && CommitInPlace();
        break;
    }
    state = State::Closed;
    writeBuffer.clear();
    writeBuffer.shrink_to_fit();
    return ok;
}

bool OSFile::CommitTemporary()
{
    int errorNumber = 0;
    if (!FlushWriteBuffer()) {
        DiscardTemporary();
        return false;
    }
    if (::fsync(fd) != 0) {
        Fail(errno);
        DiscardTemporary();
        return false;
    }
    if (::rename(temporaryPath.c_str(), target.c_str()) != 0) {
        // The directory entry cannot be replaced (a file mounted on its own,
        // a sticky directory, ...): put the written content in place instead.
        if (!ReadAll(fd, writeBuffer, errorNumber)) {
            Fail(errorNumber);
            DiscardTemporary();
            return false;
        }
        DiscardTemporary();
        return CommitInPlace();
    }
    temporaryPath.clear();
    // The new content is flushed and in place: a failing close cannot undo
    // that, so it must not turn the save into a reported failure.
    ::close(fd);
    fd = -1;
    if (!SyncDirectory(DirectoryOf(target), errorNumber) && (g_dwPrintFlags & kDiagnosticFlag))
        dPrint(kDiagnosticLevel, "Warning: the directory of '%s' could not be flushed to disk: %s.\n", path.c_str(),
               std::strerror(errorNumber));
    return true;
}

bool OSFile::CommitInPlace()
{
    int errorNumber = 0;
    int const targetFd = ::open(target.c_str(), targetExists ? (O_RDWR | O_CLOEXEC) : (O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC),
                                targetMode);
    if (targetFd < 0)
        return Fail(errno);

    struct stat before;
    std::string oldContent;
    if (::fstat(targetFd, &before) != 0 || !ReadAll(targetFd, oldContent, errorNumber)) {
        errorNumber = errorNumber != 0 ? errorNumber : errno;
        ::close(targetFd);
        return Fail(errorNumber);
    }
    off_t const newSize = static_cast<off_t>(writeBuffer.size());

    // Find a full disk or a file-size limit before a byte changes.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(newSize) > limit.rlim_cur) {
        ::close(targetFd);
        return Fail(EFBIG);
    }
    if (newSize > before.st_size && ::fallocate(targetFd, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        errorNumber = errno;
        ::close(targetFd);
        return Fail(errorNumber);
    }

    bool ok = WriteAll(targetFd, writeBuffer.data(), writeBuffer.size(), 0, errorNumber);
    if (ok && ::ftruncate(targetFd, newSize) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (ok && ::fsync(targetFd) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (!ok) {
        // Put the old content back as well as the system lets us.
        int ignored = 0;
        if (WriteAll(targetFd, oldContent.data(), oldContent.size(), 0, ignored))
            (void)::ftruncate(targetFd, before.st_size);
        (void)::fsync(targetFd);
        ::close(targetFd);
        return Fail(errorNumber);
    }
    ::close(targetFd); // flushed already: the new content stands whatever close says
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Warning: '%s' could not be replaced atomically; it was rewritten in place.\n",
               path.c_str());
    return true;
}
