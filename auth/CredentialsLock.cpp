/*
 * Resolves the credentials path once into `location` and then locks that resolved location, so
 * later reads and writes use the same file. Each FileLock result becomes either a stop with a
 * diagnostic or permission to go on.
 */
#include "auth/CredentialsLock.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"

#include <functional>

namespace Vyr::Auth {

bool LockCredentialsFile(std::string const& path, FileLock::Kind kind, WaitNote note, FileLocation& location,
                         FileLock& lock)
{
    FileProblem problem;
    // A path that cannot be resolved is reported the same way as a file that cannot be opened, and
    // no lock is attempted.
    if (!FileLocation::Resolve(path, location, problem)) {
        Ini::ReportOpenFailure(path.c_str(), problem);
        return false;
    }
    // This stays empty under WaitNote::Silent, so Acquire is given no callback.
    std::function<void()> stillWaiting;
    if (note == WaitNote::Said) {
        stillWaiting = [&path] {
            if (g_dwPrintFlags & kDiagnosticFlag)
                dPrint(kDiagnosticLevel, "Credentials file '%s' is in use by another process; waiting for it.\n",
                       path.c_str());
        };
    }
    // NoFile and TimedOut stop the run. Every other result, Failed included, falls through to
    // return true.
    FileLock::Result const locked = lock.Acquire(location, kind, kLockWaitMilliseconds, stillWaiting);
    if (locked == FileLock::Result::NoFile) {
        Ini::ReportOpenFailure(path.c_str(), lock.Problem());
        return false;
    }
    if (locked == FileLock::Result::TimedOut) {
        if (g_dwPrintFlags & kDiagnosticFlag) {
            dPrint(kDiagnosticLevel, "Credentials file '%s' is locked by another process; gave up after %d seconds.\n",
                   path.c_str(), kLockWaitMilliseconds / 1000);
            if (!lock.BlockingFile().empty())
                dPrint(kDiagnosticLevel,
                       "Lock file '%s' stood in the way; if no run is changing the file, a killed run left it: "
                       "remove it.\n",
                       lock.BlockingFile().c_str());
        }
        return false;
    }
    // A lock the file system refuses only warns, and the caller proceeds without a lock.
    if (locked == FileLock::Result::Failed && (g_dwPrintFlags & kDiagnosticFlag))
        dPrint(kDiagnosticLevel, "Warning: credentials file '%s' could not be locked: %s.\n", path.c_str(),
               lock.Problem().Reason().c_str());
    return true;
}

} // namespace Vyr::Auth
