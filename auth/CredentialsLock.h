#ifndef VYR_AUTH_CREDENTIALSLOCK_H
#define VYR_AUTH_CREDENTIALSLOCK_H

// Internal to vyr_auth and the tool: the lock that a change of the
// credentials file takes, the same for a run of the tool and for a server's
// own change of a password (CredentialStore::ChangeOwnPassword).

#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "platform/FileLock.h"

#include <string>

namespace Vyr::Auth {

// How long a change waits for another run that holds the credentials file.
constexpr int kLockWaitMilliseconds = 10000;

// Whether a wait of a second says so.
enum class WaitNote { Silent, Said };

// Finds the credentials file at `path` once and takes its lock of `kind`,
// waiting up to kLockWaitMilliseconds; the lock, the load and the save then
// all work on the file found (`location`, lock.Identity()). With
// WaitNote::Said, a wait that lasts a second prints
//     Credentials file '<path>' is in use by another process; waiting for it.
// False, with a diagnostic, when the run cannot go on: the file cannot be
// found or opened (ReportOpenFailure), or the wait ran out:
//     Credentials file '<path>' is locked by another process; gave up after 10 seconds.
// followed, when a writers' lock file that this process could not take stood
// in the way (FileLock::BlockingFile), by
//     Lock file '<lock file>' stood in the way; if no run is changing the file, a killed run left it: remove it.
// A lock that the file system refuses lets the run go on, with
//     Warning: credentials file '<path>' could not be locked: <reason>.
// Every message is a diagnostic (DebugPrint.h).
bool LockCredentialsFile(std::string const& path, FileLock::Kind kind, WaitNote note, FileLocation& location,
                         FileLock& lock);

} // namespace Vyr::Auth

#endif
