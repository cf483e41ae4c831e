/*
 * Supports benchmarks with a self-removing temporary directory, file writing that aborts on error,
 * and generated credentials text.
 */
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace VyrBench {

TempDir::TempDir()
{
    char const* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to "/tmp". mkdtemp replaces the trailing XXXXXX in
    // place, which is why the pattern is built in a writable string.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vyr-bench.XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ignored);
}

void WriteFile(std::string const& path, std::string const& content)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Short-circuiting skips fwrite and fclose when fopen failed, and a short write or a failed
    // close also aborts.
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::string CredentialsText(std::size_t users)
{
    return CredentialsText(users, UserValue());
}

std::string CredentialsText(std::size_t users, UserValue const& valueOf)
{
    static char const* const sections[] = {"ADMIN", "OPERATOR", "GUEST"};
    std::string text;
    // Each user line takes 46 bytes: a 12-byte "user0000000=", 32 letters, and CR LF.
    text.reserve(users * 46 + 64);
    // This rounds up: 1,000 users give 334 each to ADMIN and OPERATOR and 332 to GUEST.
    std::size_t const perSection = (users + 2) / 3;
    std::size_t user = 0;
    char line[64];
    for (int s = 0; s < 3; ++s) {
        if (s > 0)
            text.append("\r\n");
        text.append("[").append(sections[s]).append("]\r\n");
        for (std::size_t i = 0; i < perSection && user < users; ++i, ++user) {
            std::size_t const nameLength =
                static_cast<std::size_t>(std::snprintf(line, sizeof line, "user%07zu", user));
            text.append(line, nameLength).push_back('=');
            // An empty std::function yields an empty value, which falls back to the generated
            // letters.
            std::string const value = valueOf ? valueOf(user, std::string(line, nameLength)) : std::string();
            if (!value.empty()) {
                text.append(value);
            } else {
                for (std::size_t k = 0; k < 32; ++k)
                    text.push_back(static_cast<char>('A' + (user * 7 + k * 3) % 16));
            }
            text.append("\r\n");
        }
    }
    return text;
}

} // namespace VyrBench
