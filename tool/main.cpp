#include "tool/Tool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

int main(int argc, char** argv)
{
    // A file-size limit then makes a save fail with an error instead of
    // killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // A write to a pipe whose reader is gone then fails with EPIPE: see
    // EndWhenOutputReaderGone.
    std::signal(SIGPIPE, SIG_IGN);

    int status = 1;
    try {
        status = RunTool(argc, argv);
    } catch (std::bad_alloc const&) {
        // Whatever the run was doing is abandoned: a save not yet in place
        // leaves the file as it was.
        std::fprintf(stderr, "VyrOpcUaAuth: out of memory.\n");
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        EndWhenOutputReaderGone(errno);
        std::fprintf(stderr, "VyrOpcUaAuth: cannot write to standard output: %s.\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
