#ifndef VYR_PLATFORM_TEMPORARYNAME_H
#define VYR_PLATFORM_TEMPORARYNAME_H

#include <string>

namespace Vyr {

// Names for temporary files beside a file.
class TemporaryName
{
public:
    // How many names are tried before a temporary name is given up.
    static constexpr int kAttempts = 100;

    // A fresh name beside the file `name`: ".<name>.XXXXXX" with six random
    // letters or digits, `name` cut short so that the whole fits within
    // NAME_MAX bytes. Only an exclusive creation makes the name this
    // process's own.
    static std::string Beside(std::string const& name);
};

} // namespace Vyr

#endif
