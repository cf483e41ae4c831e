#ifndef VYR_AUTH_ONEPASSCHANGE_H
#define VYR_AUTH_ONEPASSCHANGE_H

#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <optional>
#include <string>

namespace Vyr::Auth {

// Changes of one user that a run of the tool makes on the credentials file
// it has locked, without loading the store's document: the file is copied
// block by block to its replacement with the one line changed
// (Ini::RewriteInOnePass), so that a change of a large file costs about what
// reading and writing it costs.
//
// Each operation takes only the case in which the store's operation of the
// same name, on a store set up from the same configuration, would change the
// file, and then writes exactly the file that the store would write: it
// returns ResultOk, or ResultWriteFailed when the save failed (with the
// writer's diagnostic, as the store's save prints it). In every other case
// it returns nothing, with nothing written or printed, and the caller makes
// the change through a loaded CredentialStore, which decides and reports:
// arguments that the store refuses, a file that does not load without a
// diagnostic or whose document differs from a copy of its lines (a section
// with two headers), a user that is missing or (for CreateUser) present, a
// new value that cannot be computed, and a configuration that checks the
// quality of passwords.
class OnePassChange
{
public:
    OnePassChange(FileLocation const& location, FileIdentity expected, ServerConfig const& config);

    std::optional<ResultCode> CreateUser(std::string const& userName, std::string const& password, Role role) const;
    std::optional<ResultCode> ChangePassword(std::string const& userName, std::string const& password) const;
    std::optional<ResultCode> DeleteUser(std::string const& userName) const;

private:
    // The stored value of a new password, when the configuration lets this
    // pass take it.
    std::optional<std::string> NewValue(std::string const& userName, std::string const& password) const;

    FileLocation location;
    FileIdentity expected;
    ServerConfig const& config;
};

} // namespace Vyr::Auth

#endif
