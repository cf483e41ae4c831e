#include "VyrOpcUaAuth/platform/OSFile.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "platform/TemporaryNames.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace Vyr {

namespace {

// Size of the blocks in which the file is read from and written to the system.
constexpr std::size_t kBlockSize = 1 << 16;

// How many random names are tried before a temporary name is given up.
constexpr int kNameAttempts = 100;

std::atomic<bool> unnamedReplacements{true};

// Writes all `size` bytes at `offset` (at the file position when `offset` is
// negative), or fails. A write that makes no progress counts as a failure.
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
    std::vector<char> block(kBlockSize);
    off_t offset = 0;
    for (;;) {
        ssize_t const n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            return false;
        }
        if (n == 0)
            return true;
        content.append(block.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

// A name for a temporary file beside the file `name`: ".<name>.XXXXXX" with
// six random letters or digits, the name cut short so that the whole fits
// within NAME_MAX bytes.
std::string TemporaryNameFor(std::string const& name)
{
    static char const kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kRandom = 6;
    std::size_t const keep = std::min(name.size(), static_cast<std::size_t>(NAME_MAX) - 2 - kRandom);
    unsigned char random[kRandom] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No random bytes: the exclusive creation still keeps names apart.
        static unsigned counter = 0;
        unsigned long mixed = static_cast<unsigned long>(::getpid()) * 2654435761UL + ++counter;
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mixed);
            mixed >>= 5;
        }
    }
    std::string result = "." + name.substr(0, keep) + ".";
    for (unsigned char byte : random)
        result.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    return result;
}

// Holds SIGINT, SIGTERM and SIGHUP back in this thread for its lifetime, so
// that a name created meanwhile is registered for removal before they end
// the process.
class InterruptionsHeld
{
public:
    InterruptionsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        held = ::pthread_sigmask(SIG_BLOCK, &set, &previous) == 0;
    }
    ~InterruptionsHeld()
    {
        if (held)
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    InterruptionsHeld(InterruptionsHeld const&) = delete;
    InterruptionsHeld& operator=(InterruptionsHeld const&) = delete;

private:
    sigset_t previous;
    bool held = false;
};

// Copies every extended attribute of `from` that this process can read to
// `to`; POSIX ACLs are extended attributes too. False with errno set when one
// cannot be copied.
bool CopyExtendedAttributes(int from, int to)
{
    std::vector<char> names;
    for (;;) {
        ssize_t const size = ::flistxattr(from, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without them has none to keep
        if (size == 0)
            return true;
        names.resize(static_cast<std::size_t>(size));
        ssize_t const listed = ::flistxattr(from, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        char const* const name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t length;
        for (;;) {
            length = ::fgetxattr(from, name, nullptr, 0);
            if (length < 0)
                return false;
            value.resize(static_cast<std::size_t>(length) + 1);
            length = ::fgetxattr(from, name, value.data(), value.size());
            if (length >= 0 || errno != ERANGE)
                break;
        }
        if (length < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
            return false;
    }
    return true;
}

// The two steps that put a replacement in place: a temporary name for it,
// when it has none yet, and the rename of that name over the file (or, for
// a new file, to a name that must still be free). System calls only: a
// child process runs them.
struct PublishSteps
{
    enum Step { kNone, kNaming, kRenaming, kLost };

    int directory = -1;
    int file = -1;                // the replacement
    char const* self = nullptr;   // "/proc/self/fd/<file>"
    char const* temporary = nullptr;
    char const* name = nullptr;
    bool named = false;           // the replacement has the temporary name already
    bool replace = false;         // a file stands at `name` and is replaced
    // The outcome: the step that failed and its errno.
    int failedStep = kNone;
    int error = 0;
};

void TakePublishSteps(PublishSteps& steps)
{
    if (!steps.named) {
        int linked = ::linkat(steps.file, "", steps.directory, steps.temporary, AT_EMPTY_PATH);
        if (linked != 0 && errno != EEXIST)
            linked = ::linkat(AT_FDCWD, steps.self, steps.directory, steps.temporary, AT_SYMLINK_FOLLOW);
        if (linked != 0) {
            steps.failedStep = PublishSteps::kNaming;
            steps.error = errno;
            return;
        }
    }
    int renamed;
    if (steps.replace) {
        renamed = ::renameat(steps.directory, steps.temporary, steps.directory, steps.name);
    } else {
        renamed = ::renameat2(steps.directory, steps.temporary, steps.directory, steps.name, RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            renamed = ::linkat(steps.directory, steps.temporary, steps.directory, steps.name, 0);
            if (renamed == 0)
                ::unlinkat(steps.directory, steps.temporary, 0);
        }
    }
    if (renamed != 0) {
        steps.failedStep = PublishSteps::kRenaming;
        steps.error = errno;
        if (!steps.named)
            ::unlinkat(steps.directory, steps.temporary, 0);
        return;
    }
    steps.failedStep = PublishSteps::kNone;
    steps.error = 0;
}

// Builds that take the steps in the saving thread rather than in a child:
// fuzzing builds, which save thousands of times a second and are never
// killed midway, and ThreadSanitizer builds, whose runtime, run by a child
// that shares this process's memory and the saving thread's state, loses
// track of what the threads saw and reports races that are none.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) || defined(__SANITIZE_THREAD__)
#define VYR_STEPS_IN_THIS_THREAD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VYR_STEPS_IN_THIS_THREAD 1
#endif
#endif

#ifndef VYR_STEPS_IN_THIS_THREAD
// The child's part: take the steps, with `steps` shared with the parent.
int TakePublishStepsInChild(void* steps)
{
    TakePublishSteps(*static_cast<PublishSteps*>(steps));
    return 0;
}

// Blocks every signal in this thread for its lifetime, and restores the
// thread's mask afterwards. A child started meanwhile begins with every signal
// blocked.
class EverySignalHeld
{
public:
    EverySignalHeld()
    {
        sigset_t every;
        sigfillset(&every);
        held = ::pthread_sigmask(SIG_SETMASK, &every, &previous) == 0;
    }
    ~EverySignalHeld()
    {
        if (held)
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    EverySignalHeld(EverySignalHeld const&) = delete;
    EverySignalHeld& operator=(EverySignalHeld const&) = delete;

private:
    sigset_t previous;
    bool held = false;
};

// Keeps the calling thread, and so the child it starts, on the processor it
// runs on, and restores its processors afterwards. This process only waits
// while the child runs, so the child is best started where this process ran:
// the scheduler prefers an idle processor for a new process, and waking one
// (on a virtual machine above all) and then waking this process again from
// there cost about 0.3 ms, a sixteenth of a whole change of a small file. Where the processors cannot be read or set, nothing changes.
class SameProcessor
{
public:
    SameProcessor()
    {
        int const current = ::sched_getcpu();
        if (current < 0 || current >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof previous, &previous) != 0)
            return;
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(static_cast<std::size_t>(current), &only);
        pinned = ::sched_setaffinity(0, sizeof only, &only) == 0;
    }
    ~SameProcessor()
    {
        if (pinned)
            ::sched_setaffinity(0, sizeof previous, &previous);
    }
    SameProcessor(SameProcessor const&) = delete;
    SameProcessor& operator=(SameProcessor const&) = delete;

private:
    cpu_set_t previous;
    bool pinned = false;
};
#endif

// Takes the steps in a child process: whatever ends this process meanwhile,
// SIGKILL included, the child finishes both steps, so the temporary name
// never outlives them. SIGINT, SIGTERM and SIGHUP wait until the steps are
// done in both processes. The child shares this process's memory and runs
// while this one waits (as vfork does), so its cost does not grow with the
// size of the process. Because it runs on this process's memory, no handler
// of the program may ever run in it: it starts with every signal blocked and
// keeps them blocked until it ends; this process holds them too while it
// waits, and gets whatever arrived meanwhile after the child is gone. Where
// no child can be made, the steps are taken here.
void RunPublishSteps(PublishSteps& steps)
{
    InterruptionsHeld held;
#ifdef VYR_STEPS_IN_THIS_THREAD
    TakePublishSteps(steps);
#else
    constexpr std::size_t kStackSize = 256 * 1024;
    void* const stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                               -1, 0);
    if (stack == MAP_FAILED) {
        TakePublishSteps(steps);
        return;
    }
    steps.failedStep = PublishSteps::kLost;
    SameProcessor const sameProcessor;
    pid_t child;
    {
        EverySignalHeld const everySignal;
        child = ::clone(TakePublishStepsInChild, static_cast<char*>(stack) + kStackSize,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, &steps);
        // The program may reap children itself; the shared memory has told
        // the outcome (kLost when the child ended before its steps did).
        while (child >= 0 && ::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (child < 0)
        TakePublishSteps(steps);
    ::munmap(stack, kStackSize);
#endif
}

} // namespace

void OSFile::AllowUnnamedReplacements(bool allowed)
{
    unnamedReplacements.store(allowed, std::memory_order_relaxed);
}

OSFile::OSFile(char const* path_) : path(path_ != nullptr ? path_ : "") {}

OSFile::OSFile(FileLocation const& location_, FileIdentity expected_)
    : path(location_.Path()), location(location_), expected(expected_)
{
}

OSFile::~OSFile()
{
    // A content cut short by an exception never takes the file's place.
    if ((mode == Mode::Replacing || mode == Mode::InPlace) && std::uncaught_exceptions() > uncaughtAtOpen)
        failed = true;
    Close();
}

bool OSFile::Fail(FileProblem const& what)
{
    problem = what;
    failed = true;
    return false;
}

bool OSFile::Open(OSFileReadWriteMode readWriteMode, OSFileOpenMode openMode)
{
    if (mode != Mode::Closed)
        return Fail(FileProblem::System(EBUSY));
    problem = FileProblem();
    failed = false;
    state = FileState();
    uncaughtAtOpen = std::uncaught_exceptions();
    if (!location.IsSet() && !FileLocation::Resolve(path, location, problem))
        return false;
    bool opened = false;
    if (readWriteMode == OSFileRead && openMode == OSFileOpenExisting)
        opened = OpenForReading();
    else if (readWriteMode == OSFileWrite && openMode == OSFileReplace)
        opened = OpenForReplacing();
    else
        Fail(FileProblem::System(EINVAL));
    if (!opened)
        ReleaseAll();
    return opened;
}

// --- Reading ------------------------------------------------------------------

bool OSFile::OpenForReading()
{
    // Look at the name first: a FIFO or a device is never opened.
    struct stat entry;
    if (!location.StatName(entry))
        return Fail(expected.known && errno == ENOENT ? FileProblem::Replaced(0) : FileProblem::System(errno));
    if (!S_ISREG(entry.st_mode)) {
        if (expected.known)
            return Fail(FileProblem::Replaced(entry.st_mode));
        // A symbolic link still here leads nowhere: nothing to read.
        return Fail(S_ISLNK(entry.st_mode) ? FileProblem::System(ENOENT) : FileProblem::NotRegular(entry.st_mode));
    }
    fd = ::openat(location.Directory(), location.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Fail(errno == ELOOP ? FileProblem::Replaced(S_IFLNK) : FileProblem::System(errno));
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return Fail(FileProblem::System(errno));
    if (!S_ISREG(status.st_mode))
        return Fail(FileProblem::Replaced(status.st_mode));
    if (expected.known && FileIdentity::Of(status) != expected)
        return Fail(FileProblem::Replaced(status.st_mode));
    state = FileState::Of(status);
    readBuffer.clear();
    readPosition = 0;
    mode = Mode::Reading;
    return true;
}

bool OSFile::Read(void* buffer, int size, int* count)
{
    *count = 0;
    if (mode != Mode::Reading || size < 0)
        return Fail(FileProblem::System(EBADF));
    if (readPosition == readBuffer.size()) {
        readBuffer.resize(kBlockSize);
        readPosition = 0;
        ssize_t n;
        do {
            n = ::read(fd, &readBuffer[0], kBlockSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            int const error = errno;
            readBuffer.clear();
            return Fail(FileProblem::System(error));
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

// --- Writing: open ------------------------------------------------------------

bool OSFile::OpenForReplacing()
{
    bool exists = false;
    if (!FindOldFile(exists))
        return false;
    writeBuffer.clear();
    // Further hard links must keep seeing the file: rewrite it in place.
    if (exists && oldStatus.st_nlink > 1) {
        mode = Mode::InPlace;
        return true;
    }
    if (!CreateReplacement()) {
        if (!exists)
            return false; // the file can be neither created nor rewritten
        problem = FileProblem();
        failed = false;
        mode = Mode::InPlace;
        return true;
    }
    if (exists && !CarryAttributes()) {
        DiscardReplacement();
        mode = Mode::InPlace;
        return true;
    }
    writeBuffer.reserve(kBlockSize);
    mode = Mode::Replacing;
    return true;
}

// Opens the file that the content replaces for writing (proving that this
// process may write it) and checks that it is the expected one. `exists` is
// false when nothing stands at the name yet.
bool OSFile::FindOldFile(bool& exists)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat entry;
        if (!location.StatName(entry)) {
            if (errno != ENOENT)
                return Fail(FileProblem::System(errno));
            if (expected.known)
                return Fail(FileProblem::Replaced(0));
            exists = false;
            return true;
        }
        if (S_ISLNK(entry.st_mode)) {
            // A link that leads nowhere: the file is created where it leads,
            // in the directory found now, when the content is put in place.
            if (expected.known || attempt > 0)
                return Fail(FileProblem::Replaced(S_IFLNK));
            FileLocation target;
            if (!location.FollowLink(target, problem))
                return Fail(problem);
            location = target;
            continue;
        }
        if (!S_ISREG(entry.st_mode))
            return Fail(expected.known ? FileProblem::Replaced(entry.st_mode) : FileProblem::NotRegular(entry.st_mode));
        oldFd = ::openat(location.Directory(), location.Name().c_str(),
                         O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (oldFd < 0)
            return Fail(errno == ELOOP ? FileProblem::Replaced(S_IFLNK) : FileProblem::System(errno));
        if (::fstat(oldFd, &oldStatus) != 0)
            return Fail(FileProblem::System(errno));
        if (!S_ISREG(oldStatus.st_mode) || (expected.known && FileIdentity::Of(oldStatus) != expected))
            return Fail(FileProblem::Replaced(oldStatus.st_mode));
        exists = true;
        return true;
    }
    return Fail(FileProblem::Replaced(S_IFLNK));
}

// Creates the file that receives the new content, in the file's directory:
// without a name where the file system allows it, otherwise under a short
// temporary name that a signal removes.
bool OSFile::CreateReplacement()
{
    // A new file is created as any file is (mode 0666 less the umask); a
    // replacement is private until it has the old file's attributes.
    mode_t const creationMode = oldFd >= 0 ? 0600 : 0666;
    if (unnamedReplacements.load(std::memory_order_relaxed)) {
        newFd = ::openat(location.Directory(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, creationMode);
        if (newFd >= 0)
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Fail(FileProblem::System(errno));
    }

    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string const name = TemporaryNameFor(location.Name());
        InterruptionsHeld held;
        newFd = ::openat(location.Directory(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         creationMode);
        if (newFd >= 0) {
            newName = name;
            newNameSlot = TemporaryNames::Register(location.Directory(), newName.c_str());
            return true;
        }
        if (errno != EEXIST)
            return Fail(FileProblem::System(errno));
    }
    return Fail(FileProblem::System(EEXIST));
}

// Gives the replacement the old file's owner, group, permission bits and
// extended attributes (ACLs among them). False when one of them cannot be
// given.
bool OSFile::CarryAttributes()
{
    struct stat created;
    if (::fstat(newFd, &created) != 0)
        return false;
    // The owner first: a change of owner clears set-user-ID and set-group-ID
    // bits, which the mode then sets again.
    if ((created.st_uid != oldStatus.st_uid || created.st_gid != oldStatus.st_gid) &&
        ::fchown(newFd, oldStatus.st_uid, oldStatus.st_gid) != 0)
        return false;
    if (::fchmod(newFd, oldStatus.st_mode & 07777) != 0)
        return false;
    return CopyExtendedAttributes(oldFd, newFd);
}

bool OSFile::Write(void const* buffer, int size, int* count)
{
    *count = 0;
    if (mode != Mode::Replacing && mode != Mode::InPlace)
        return Fail(FileProblem::System(EBADF));
    if (failed)
        return false;
    if (size < 0)
        return Fail(FileProblem::System(EINVAL));
    writeBuffer.append(static_cast<char const*>(buffer), static_cast<std::size_t>(size));
    if (mode == Mode::Replacing && writeBuffer.size() >= kBlockSize && !FlushWriteBuffer())
        return false;
    *count = size;
    return true;
}

bool OSFile::FlushWriteBuffer()
{
    int errorNumber = 0;
    if (!WriteAll(newFd, writeBuffer.data(), writeBuffer.size(), -1, errorNumber))
        return Fail(FileProblem::System(errorNumber));
    writeBuffer.clear();
    return true;
}

// --- Writing: close ------------------------------------------------------------

bool OSFile::Close()
{
    bool ok = true;
    switch (mode) {
    case Mode::Closed:
        return true;
    case Mode::Reading:
        readBuffer.clear();
        readBuffer.shrink_to_fit();
        break;
    case Mode::Replacing:
        ok = !failed && CommitReplacement();
        break;
    case Mode::InPlace:
        ok = !failed && CommitInPlace();
        break;
    }
    ReleaseAll();
    return ok;
}

void OSFile::ReleaseAll()
{
    DiscardReplacement();
    if (fd >= 0)
        ::close(fd);
    if (oldFd >= 0)
        ::close(oldFd);
    fd = oldFd = -1;
    writeBuffer.clear();
    writeBuffer.shrink_to_fit();
    mode = Mode::Closed;
}

void OSFile::DiscardReplacement()
{
    if (!newName.empty()) {
        ::unlinkat(location.Directory(), newName.c_str(), 0);
        TemporaryNames::Unregister(newNameSlot);
        newName.clear();
        newNameSlot = -1;
    }
    if (newFd >= 0) {
        ::close(newFd);
        newFd = -1;
    }
}

// The name must still refer to the file that Open found, or still to nothing
// when the file is created; otherwise nothing is written.
bool OSFile::NameStillRefersToOldFile()
{
    struct stat now;
    if (!location.StatName(now)) {
        if (errno != ENOENT)
            return Fail(FileProblem::System(errno));
        return oldFd < 0 ? true : Fail(FileProblem::Replaced(0));
    }
    if (oldFd < 0 || FileIdentity::Of(now) != FileIdentity::Of(oldStatus))
        return Fail(FileProblem::Replaced(now.st_mode));
    return true;
}

bool OSFile::CommitReplacement()
{
    if (!FlushWriteBuffer())
        return false;
    if (::fsync(newFd) != 0)
        return Fail(FileProblem::System(errno));
    if (!NameStillRefersToOldFile())
        return false;
    int refusal = 0;
    if (Publish(refusal)) {
        struct stat status;
        if (::fstat(newFd, &status) == 0)
            state = FileState::Of(status);
        SyncDirectory();
        return true;
    }
    if (failed)
        return false;
    if (oldFd < 0)
        return Fail(FileProblem::System(refusal));
    // The name cannot be replaced (a file mounted on its own, a directory
    // that refuses renames, no way to name an unnamed file): put the written
    // content in place instead.
    int errorNumber = 0;
    if (!ReadAll(newFd, writeBuffer, errorNumber))
        return Fail(FileProblem::System(errorNumber));
    DiscardReplacement();
    return CommitInPlace();
}

// Renames the replacement over the file. On false either the save has failed
// (Fail was called), or the directory refused the rename itself, with the
// reason in `refusal`, and the content can still be written in place.
bool OSFile::Publish(int& refusal)
{
    PublishSteps steps;
    steps.directory = location.Directory();
    steps.file = newFd;
    steps.name = location.Name().c_str();
    steps.replace = oldFd >= 0;
    std::string const self = "/proc/self/fd/" + std::to_string(newFd);
    steps.self = self.c_str();
    std::string temporary = newName;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // An unnamed file gets a temporary name first: a rename needs one.
        steps.named = !newName.empty();
        if (!steps.named)
            temporary = TemporaryNameFor(location.Name());
        steps.temporary = temporary.c_str();
        RunPublishSteps(steps);
        if (steps.failedStep != PublishSteps::kNaming || steps.error != EEXIST)
            break;
    }
    if (steps.failedStep == PublishSteps::kLost) {
        // The child ended without a word: the name tells what it did.
        struct stat replacement;
        if (::fstat(newFd, &replacement) == 0 && location.NameIdentity() == FileIdentity::Of(replacement)) {
            steps.failedStep = PublishSteps::kNone;
        } else {
            struct stat named;
            if (!steps.named && ::fstatat(location.Directory(), temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                FileIdentity::Of(named) == FileIdentity::Of(replacement))
                ::unlinkat(location.Directory(), temporary.c_str(), 0);
            return Fail(FileProblem::System(EIO));
        }
    }
    refusal = steps.error;
    if (steps.failedStep == PublishSteps::kNone) {
        if (!newName.empty()) {
            TemporaryNames::Unregister(newNameSlot);
            newName.clear();
            newNameSlot = -1;
        }
        return true;
    }
    if (steps.failedStep == PublishSteps::kRenaming && !steps.replace && refusal == EEXIST) {
        struct stat now;
        return Fail(FileProblem::Replaced(location.StatName(now) ? now.st_mode : 0));
    }
    if (steps.failedStep == PublishSteps::kRenaming && refusal == ENOENT)
        return Fail(FileProblem::System(refusal)); // the temporary name was removed meanwhile
    return false;
}

void OSFile::SyncDirectory()
{
    // The content is flushed and in place: a failure here cannot undo that,
    // so it is reported and the save stands.
    int const directory = ::openat(location.Directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int const error = directory < 0 ? errno : (::fsync(directory) == 0 ? 0 : errno);
    if (directory >= 0)
        ::close(directory);
    if (error != 0 && (g_dwPrintFlags & kDiagnosticFlag))
        dPrint(kDiagnosticLevel, "Warning: the directory of '%s' could not be flushed to disk: %s.\n", path.c_str(),
               std::strerror(error));
}

bool OSFile::CommitInPlace()
{
    if (oldFd < 0)
        return Fail(FileProblem::System(ENOENT));
    if (!NameStillRefersToOldFile())
        return false;
    int errorNumber = 0;
    std::string oldContent;
    if (!ReadAll(oldFd, oldContent, errorNumber))
        return Fail(FileProblem::System(errorNumber));
    off_t const oldSize = static_cast<off_t>(oldContent.size());
    off_t const newSize = static_cast<off_t>(writeBuffer.size());

    // Find a full disk or a file-size limit before a byte changes.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(newSize) > limit.rlim_cur)
        return Fail(FileProblem::System(EFBIG));
    if (newSize > oldSize && ::fallocate(oldFd, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return Fail(FileProblem::System(errno));

    bool ok = WriteAll(oldFd, writeBuffer.data(), writeBuffer.size(), 0, errorNumber);
    if (ok && ::ftruncate(oldFd, newSize) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (ok && ::fsync(oldFd) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (!ok) {
        // Put the old content back as well as the system lets us.
        int ignored = 0;
        if (WriteAll(oldFd, oldContent.data(), oldContent.size(), 0, ignored) && ::ftruncate(oldFd, oldSize) != 0)
            ignored = errno;
        if (::fsync(oldFd) != 0)
            ignored = errno;
        return Fail(FileProblem::System(errorNumber));
    }
    struct stat status;
    if (::fstat(oldFd, &status) == 0)
        state = FileState::Of(status);
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Warning: '%s' could not be replaced atomically; it was rewritten in place.\n",
               path.c_str());
    return true;
}

} // namespace Vyr
