#include "VyrOpcUaAuth/tool/Tool.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cerrno>

int main(int argc, char** argv)
{
    // A file-size limit then makes a save fail with an error instead of
    // killing the process.
    std::signal(SIGXFSZ, SIG_IGN);

    int status = RunTool(argc, argv);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "VyrOpcUaAuth: cannot write to standard output: %s.\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
