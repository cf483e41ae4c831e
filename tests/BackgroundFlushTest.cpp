// A save's new file flushed on a thread of its own while it is written: a
// flush the system refuses is told to the writer, the thread takes none of
// the signals that the writer's thread holds off, and a thread that cannot
// be made leaves the writer as it was.

#include "platform/BackgroundFlush.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// While set, every allocation of this program through operator new fails,
// as it does when the process has no memory left.
std::atomic<bool> g_failAllocations{false};

[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (g_failAllocations.load())
        throw std::bad_alloc();
    if (void* const block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* block) noexcept
{
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

using Vyr::BackgroundFlush;
using VyrTest::TempDir;

// The tasks of this process named `name`.
std::vector<std::string> TasksNamed(std::string const& name)
{
    std::vector<std::string> tasks;
    DIR* const directory = ::opendir("/proc/self/task");
    if (directory == nullptr)
        return tasks;
    while (dirent const* entry = ::readdir(directory)) {
        std::string const task = entry->d_name;
        std::ifstream comm("/proc/self/task/" + task + "/comm");
        std::string taskName;
        if (task != "." && task != ".." && std::getline(comm, taskName) && taskName == name)
            tasks.push_back(task);
    }
    ::closedir(directory);
    return tasks;
}

// The signals that task `task` of this process blocks, from its SigBlk line.
std::uint64_t BlockedSignals(std::string const& task)
{
    std::ifstream status("/proc/self/task/" + task + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

TEST(BackgroundFlushTest, TellsTheFirstFlushTheSystemRefused)
{
    TempDir dir;
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    int const file = ::open(dir.File("new.ini").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    struct
    {
        char const* what;
        int descriptor;
        int error;
    } const rows[] = {
        {"a file being written", file, 0},
        {"a pipe, which cannot be flushed", pipeEnds[1], EINVAL},
    };
    for (auto const& row : rows) {
        BackgroundFlush flush;
        for (int part = 0; part < 3; ++part) {
            ASSERT_EQ(4096, ::write(row.descriptor, std::string(4096, 'k').data(), 4096)) << row.what;
            flush.Request(row.descriptor);
        }
        if (row.error != 0) {
            // The writer learns of a refusal while it still writes.
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (flush.Error() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(row.error, flush.Error()) << row.what;
        }
        EXPECT_EQ(row.error, flush.Finish()) << row.what;
        flush.Request(row.descriptor); // ignored once finished
        EXPECT_EQ(row.error, flush.Finish()) << row.what;
    }
    ::close(file);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(BackgroundFlushTest, ThreadTakesNoSignal)
{
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    std::string const name = BackgroundFlush::kThreadName;
    ASSERT_TRUE(TasksNamed(name).empty());
    BackgroundFlush flush;
    flush.Request(pipeEnds[1]);
    // Once the refused flush is told, the thread runs its own code: a new
    // thread blocks every signal until it starts, whatever it asked for.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (flush.Error() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(EINVAL, flush.Error());
    std::vector<std::string> const started = TasksNamed(name);
    ASSERT_EQ(1u, started.size());
    std::uint64_t const blocked = BlockedSignals(started[0]);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGPIPE, SIGXFSZ, SIGALRM, SIGCHLD})
        EXPECT_NE(0u, blocked & (std::uint64_t{1} << (signal - 1))) << "signal " << signal;
    EXPECT_EQ(EINVAL, flush.Finish());
    EXPECT_TRUE(TasksNamed(name).empty()) << "Finish ends the thread";
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(BackgroundFlushTest, NoMemoryForTheThreadLeavesTheWriterAsItWas)
{
    TempDir dir;
    int const file = ::open(dir.File("new.ini").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // The writer holds off one signal of its own; the flush must leave it
    // holding off that one and no other.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR2);
    sigset_t before;
    ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, &own, &before));
    sigset_t expected;
    ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, nullptr, &expected));
    {
        BackgroundFlush flush;
        g_failAllocations = true;
        bool threw = false;
        try {
            flush.Request(file);
        } catch (...) {
            threw = true;
        }
        g_failAllocations = false;
        EXPECT_FALSE(threw) << "a thread that cannot be made is no failure of the save";
        sigset_t after;
        ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, nullptr, &after));
        for (int signal = 1; signal < SIGRTMIN; ++signal)
            EXPECT_EQ(sigismember(&expected, signal), sigismember(&after, signal)) << "signal " << signal;
        EXPECT_TRUE(TasksNamed(BackgroundFlush::kThreadName).empty());
        flush.Request(file); // nothing is flushed ahead for this file
        EXPECT_TRUE(TasksNamed(BackgroundFlush::kThreadName).empty());
        EXPECT_EQ(0, flush.Finish());
    }
    ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, &before, nullptr));
    ::close(file);
}

} // namespace
