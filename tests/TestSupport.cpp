#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace VyrTest {

TempDir::TempDir()
{
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vyr-test-XXXXXX";
    char* created = ::mkdtemp(&pattern[0]);
    if (created == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path = pattern;
}

TempDir::~TempDir()
{
    // Permissions may have been taken away by a test; give them back first.
    std::string const command = "chmod -R u+rwx '" + path + "' 2>/dev/null; chattr -R -i '" + path +
                                "' 2>/dev/null; rm -rf '" + path + "'";
    int const status = std::system(command.c_str());
    (void)status;
}

void WriteFile(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool Exists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ListDirectory(std::string const& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::string const& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

} // namespace VyrTest
