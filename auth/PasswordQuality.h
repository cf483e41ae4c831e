#ifndef VYR_AUTH_PASSWORDQUALITY_H
#define VYR_AUTH_PASSWORDQUALITY_H

#include <memory>
#include <string>

namespace Vyr::Auth {

// The strength rules of the system's password quality library
// (libpwquality), the rules that passwd applies through pam_pwquality: a
// least length, character classes, a dictionary check, the user name, ...
// as its settings file says.
class PasswordQuality
{
public:
    PasswordQuality();
    ~PasswordQuality();
    PasswordQuality(PasswordQuality const&) = delete;
    PasswordQuality& operator=(PasswordQuality const&) = delete;

    // Reads the rules from `settingsPath`, or from the system's settings
    // file (/etc/security/pwquality.conf) when it is empty. On false,
    // `problem` says why, and the rules are as before.
    bool Load(std::string const& settingsPath, std::string& problem);

    // Whether `password` meets the rules for `userName`. On false, `reason`
    // holds the library's reason ("The password is shorter than 8
    // characters"). Without a successful Load, every password meets them.
    // A password with a NUL byte never does. Safe to call from several
    // threads.
    bool Accepts(std::string const& userName, std::string const& password, std::string& reason) const;

private:
    struct Settings;
    std::unique_ptr<Settings> settings;
};

} // namespace Vyr::Auth

#endif
