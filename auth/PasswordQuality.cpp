/*
 * Wraps libpwquality. Load builds a settings object from the library's defaults, reads a settings
 * file into it, and swaps it in only when the read succeeds. Accepts runs the library's check
 * under a mutex kept inside that settings object, and turns a negative score into the library's
 * message.
 */
#include "auth/PasswordQuality.h"

#include <pwquality.h>

#include <cstring>
#include <mutex>
#include <new>

namespace Vyr::Auth {

// Owns one pwquality_settings_t and frees it on destruction. Copying is deleted so that it is
// freed only once.
struct PasswordQuality::Settings
{
    explicit Settings(pwquality_settings_t* settings_) : settings(settings_) {}
    ~Settings() { ::pwquality_free_settings(settings); }
    Settings(Settings const&) = delete;
    Settings& operator=(Settings const&) = delete;

    pwquality_settings_t* settings;
    // The dictionary check keeps state of its own between calls.
    std::mutex checking;
};

namespace {

std::string Message(int code, void* auxiliary)
{
    char buffer[PWQ_MAX_ERROR_MESSAGE_LEN];
    char const* const text = ::pwquality_strerror(buffer, sizeof buffer, code, auxiliary);
    return text != nullptr ? text : "unknown reason";
}

} // namespace

PasswordQuality::PasswordQuality() = default;

PasswordQuality::~PasswordQuality() = default;

bool PasswordQuality::Load(std::string const& settingsPath, std::string& problem)
{
    pwquality_settings_t* const fresh = ::pwquality_default_settings();
    // A null from the library is thrown as std::bad_alloc rather than reported through `problem`.
    if (fresh == nullptr)
        throw std::bad_alloc();
    // On a failed read, the unique_ptr frees the fresh settings and the earlier settings stay in
    // place.
    auto loaded = std::make_unique<Settings>(fresh);
    void* auxiliary = nullptr;
    int const code =
        ::pwquality_read_config(loaded->settings, settingsPath.empty() ? nullptr : settingsPath.c_str(), &auxiliary);
    if (code != 0) {
        problem = Message(code, auxiliary);
        return false;
    }
    settings = std::move(loaded);
    return true;
}

bool PasswordQuality::Accepts(std::string const& userName, std::string const& password, std::string& reason) const
{
    if (settings == nullptr)
        return true;
    // The library reads C strings: a NUL byte would hide what follows it.
    if (std::memchr(password.data(), '\0', password.size()) != nullptr) {
        reason = "The password contains a NUL byte";
        return false;
    }
    std::lock_guard<std::mutex> const lock(settings->checking);
    void* auxiliary = nullptr;
    // No old password is given. A score of zero or more accepts the password; a negative score is
    // an error code that Message turns into text.
    int const score = ::pwquality_check(settings->settings, password.c_str(), nullptr, userName.c_str(), &auxiliary);
    if (score >= 0)
        return true;
    reason = Message(score, auxiliary);
    return false;
}

} // namespace Vyr::Auth
