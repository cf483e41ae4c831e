#ifndef VYR_AUTH_CREDENTIALSTORE_H
#define VYR_AUTH_CREDENTIALSTORE_H

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/auth/UserInfo.h"
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Vyr::Auth {

class PasswordQuality;
struct ServerConfig;
enum class StoreOpening;
enum class StoreLoad;
namespace Internal {
class AccountChange;
struct PasswordRules;
} // namespace Internal

// The user accounts of a credentials file (VyrOpcUaAuth-credentials(5)).
//
// The file has one section per role, "ADMIN", "OPERATOR" and "GUEST"; each
// key line is one user: the user name, "=", and the stored form of the
// password: the 32-letter encoding (EncodePassword), or an Argon2id string
// (SetPasswordEncoding). Sections with other names are kept and written
// back. A user name stands in only one section.
//
// A file edited by hand may still hold a name in two or more sections. The
// document would act on one of its entries and leave the other able to log
// in, so such a name never logs in (VerifyUser refuses it after the check
// that a wrong password gets, and ChangeOwnPassword gives 9), and the
// administrator's operations on it change nothing and give
// ResultAmbiguousUser (13); CreateUser and RenameUser onto it give
// ResultUserExists (5). Each load finds such names once, with the
// document's keys, and says so, one diagnostic per name ("User '<name>'
// stands in [ADMIN] on line 2 and in [OPERATOR] on line 5 of '<path>'; it
// cannot log in or be changed until it stands in one section only.", with
// the lines from a second reading of the file); a check then costs one look-up
// in the set of such names, none in a file without them. GetUserStatus,
// UsesArgon2id, IsUserLocked and ListUsers answer for the document as it
// stands: the first entry, every entry.
//
// A user is locked when its stored value starts with '!': the value behind
// the '!' stays as it was, and no check accepts the user until UnlockUser
// takes the '!' away. A program of an earlier version refuses a locked user
// as well, since "!" and 32 letters are not 32 letters, and "!$argon2id$..."
// does not start with "$argon2id$". ChangePassword, ChangeRole and RenameUser
// keep the lock.
//
// Every changing operation checks its arguments, changes the document in
// memory, saves the whole file at once and, when the save fails, undoes the
// change in memory and returns ResultWriteFailed with the file unchanged.
// Nothing is written at construction or destruction.
//
// Threads: VerifyUser, CheckLogin, UsesArgon2id, IsUserLocked,
// GetUserStatus, GetUserState, ListUsers, EncodePassword, ReloadIfChanged and
// ChangeOwnPassword may run at the same time, from any number of threads: a
// server checks logins on several threads while one of them, or a timer,
// picks up the administrator's changes, and another lets a user change its
// own password. Every other operation (SetSalt, SetPasswordEncoding, Reload,
// the administrator's account operations, SectionNames) needs the store to
// itself: no other call may run meanwhile; a server that administers users
// makes those changes on a store of their own (as the C interface does).
class CredentialStore
{
public:
    // Loads the credentials file at `path` (`ok` tells whether it was read
    // completely) and keeps `salt`. The three role sections become the only
    // allowed sections; each missing one is appended, empty, in memory.
    // The file is read under the readers' lock that the tool's listing takes,
    // so that no run of the tool rewrites it in place meanwhile; a run that
    // holds its write lock is waited for up to `lockWaitMilliseconds`, after
    // which the file is read all the same. Either way a read counts only when
    // the file stood unchanged during it (device, inode, size, times of last
    // modification and of last change, to the nanosecond): a file that
    // changes meanwhile is read again, up to three times, and then fails the
    // load with the diagnostic "Credentials file '<path>' changed each time it
    // was read.".
    CredentialStore(std::string const& path, bool& ok, std::string const& salt, int lockWaitMilliseconds = 10000);

    // The same for the credentials file at `location`, found (and perhaps
    // locked) by the caller; with a known `expected` identity only that file
    // is loaded and replaced (see IniManager).
    CredentialStore(FileLocation const& location, FileIdentity expected, bool& ok, std::string const& salt);
    ~CredentialStore();

    CredentialStore(CredentialStore const&) = delete;
    CredentialStore& operator=(CredentialStore const&) = delete;

    // Replaces the salt used by later encodings; stored encodings stay.
    void SetSalt(std::string const& salt);

    // The 32-letter encoding of `password` for `userName` under the current
    // salt and the build's pepper.
    std::string EncodePassword(std::string const& userName, std::string const& password) const;

    // Chooses how CreateUser and ChangePassword store a new password; the
    // default is PasswordEncoding::Legacy. `limits` is the cost of each new
    // Argon2id value. Returns false, with nothing changed, when the limits
    // are not valid (AreValidArgon2idLimits), whatever the encoding. Stored
    // values are not touched, and VerifyUser accepts both forms either way.
    bool SetPasswordEncoding(PasswordEncoding encoding, Argon2idLimits limits = kArgon2idInteractiveLimits);

    // Whether CreateUser and ChangePassword also hold a new password to the
    // system's quality rules (PasswordQuality), read from `settingsPath`, or
    // from the system's settings file when it is empty; off by default. A
    // refused password gives ResultPasswordQuality, with the reason as a
    // diagnostic ("Password refused: <reason>."). Returns false, with the
    // diagnostic "Password quality rules cannot be read: <reason>." and
    // nothing changed, when the rules cannot be read.
    bool SetPasswordQuality(bool check, std::string const& settingsPath = std::string());

    // The user's role when the user exists in a role section, is not locked,
    // and `password` matches the stored value; RoleNone otherwise. A value
    // that starts with "$argon2id$" is checked by libsodium (which takes tens
    // of milliseconds at the default limits, and counts as a mismatch when
    // the memory that the value asks for cannot be had); any other value must
    // be the 32-letter encoding of `password` for `userName`, so a value of
    // another form never verifies. A locked user's value is checked without
    // its '!', exactly as it would be unlocked, and the user then refused:
    // the check costs what it would cost unlocked. No length is checked, so
    // users stored with other lengths than CreateUser accepts verify too.
    // The user is found through the document's key index, in a time that
    // does not grow with the number of users, and the values are compared
    // in a time that does not depend on where they differ (libsodium
    // compares Argon2id hashes in constant time too).
    // A refusal takes the same time whatever its reason: it costs one check
    // in each form that the loaded file holds or that SetPasswordEncoding
    // chose, the Argon2id one at the costliest limits among the file's
    // values and the chosen ones. The check of the user's own value counts
    // as the check of its form; the forms it did not make are made against
    // fixed values, and a user whose value has cheaper Argon2id limits gets
    // the rest of the costliest check's work. So an unknown user, a user
    // whose stored value can verify nothing (neither 32 letters from A to P
    // nor an Argon2id string that libsodium can read), a locked user, and a
    // wrong password in either form cost the same, and while users move to
    // Argon2id the time of a check tells neither which user names exist nor
    // which users have moved. A fixed value's check asks for no more memory
    // than the chosen limits or 64 MiB, whichever is more, and makes up with
    // passes. The right password costs the check of its own form alone. The
    // forms of the file are found at each load, and a form that the store's
    // own changes remove stays counted until the next load.
    // A user name that stands in more than one section is refused as a
    // locked user is, after the check of its first entry.
    // A user who must change its password (UserMustChangePassword) is
    // refused as well, after the same check, so that a caller that knows
    // nothing of that setting never grants a role the user may not have yet;
    // so is a user whose stored settings cannot be read.
    // It only reads; see the class comment for the calls it may run beside.
    Role VerifyUser(std::string const& userName, std::string const& password) const;

    // The check of VerifyUser, for a caller that lets a user who must change
    // its password do only that: a right password of such a user gives its
    // role with mustChangePassword set. Every other outcome, and the cost of
    // each, is VerifyUser's.
    LoginCheck CheckLogin(std::string const& userName, std::string const& password) const;

    // Whether the user exists and its stored value, without the '!' of a
    // locked user, is an Argon2id one, which does not depend on the user
    // name: such a user keeps its password when it is renamed. Legacy values
    // cover the user name.
    bool UsesArgon2id(std::string const& userName) const;

    // Whether the user exists and is locked: its stored value starts with
    // '!'. It only reads.
    bool IsUserLocked(std::string const& userName) const;

    // Fills `status` with the user's role (RoleNone for a section that is not
    // a role), whether it is locked, and the form of its stored value without
    // the '!'. Codes 0, 4 (`status` unchanged). It only reads.
    ResultCode GetUserStatus(std::string const& userName, UserStatus& status) const;

    // What a server checks an open session of the user against, without a
    // password, once the users changed: `role` is the user's role, RoleNone
    // when the user does not exist, stands in a section that is not a role,
    // or stands in more than one section; `configuration` holds the settings
    // of its (first) entry, UserDisabled for a locked user and for a value
    // whose settings block does not read, 0 for a user that does not exist.
    // Never the stored value. It only reads; see the class comment for the
    // calls it may run beside.
    void GetUserState(std::string const& userName, Role& role, UserConfiguration& configuration) const;

    // Checks, in this order: the role (6), a user name of 2 to 20 bytes (2)
    // that the file can hold and that has no control byte (8: below 0x20, or
    // DEL; such a name printed raw would drive a terminal), a password of 5 to 30 bytes (1), and a user
    // name that no section holds yet (5); then encodes the password as
    // SetPasswordEncoding chose (10 when an Argon2id value cannot be
    // computed, for want of memory), after the quality rules when
    // SetPasswordQuality set them (11). Codes 0, 1, 2, 3, 5, 6, 8, 10, 11.
    ResultCode CreateUser(std::string const& userName, std::string const& password, Role role);
    // The same, for a user with settings (UserDisabled gives the '!' of a
    // locked user) and a description: after the password, checks the
    // settings (16: MustChangePassword with NoChangeByUser, or an unknown
    // bit) and the description (17: more than kMostDescriptionBytes bytes,
    // not UTF-8, or a control character). Codes those of CreateUser, 16, 17.
    ResultCode CreateUser(std::string const& userName, std::string const& password, Role role,
                          UserConfiguration configuration, std::string const& description);
    // Changes what `modification` holds of an existing user: a new password
    // (kept in its settings, a locked user staying locked), settings turned
    // on or off (UserDisabled is the lock) and a new description. Checks the
    // password (1), the settings asked for (16) and the description (17),
    // then the user (13, 4), then its stored settings, when they change (18
    // when they cannot be read, 16 when the result would combine
    // MustChangePassword with NoChangeByUser), then the quality rules and
    // the encoding as ChangePassword does (11, 10). Settings and description
    // that are as asked already write nothing. Codes 0, 1, 3, 4, 10, 11, 13,
    // 16, 17, 18.
    ResultCode ModifyUser(std::string const& userName, UserModification const& modification);
    // Checks a password of 5 to 30 bytes (1), then the user (13, 4), then the
    // quality rules (11); then encodes as CreateUser does (10). A locked user
    // stays locked: the new value gets the '!'. Codes 0, 1, 3, 4, 10, 11, 13.
    ResultCode ChangePassword(std::string const& userName, std::string const& password);
    // Checks the role (6), then the user (13, 4). Codes 0, 3, 4, 6, 13.
    ResultCode ChangeRole(std::string const& userName, Role role);
    // Checks the new name as CreateUser checks one (2, 8), then the user
    // (13), then whether the new name exists (5), then the user (4). Codes 0,
    // 2, 3, 4, 5, 8, 13.
    ResultCode RenameUser(std::string const& userName, std::string const& newUserName);
    // Codes 0, 3, 4, 13.
    ResultCode DeleteUser(std::string const& userName);
    // Locks the user: its stored value gets a leading '!'. Locking a locked
    // user succeeds and writes nothing: the file stays as it is, byte for
    // byte. Codes 0, 3, 4, 13.
    ResultCode LockUser(std::string const& userName);
    // Unlocks the user: the leading '!' of its stored value goes. Unlocking
    // a user that is not locked succeeds and writes nothing. Codes 0, 3, 4,
    // 13.
    ResultCode UnlockUser(std::string const& userName);

    // A user's own change of password, which a server offers to its users:
    // `oldPassword` must be the user's, as VerifyUser checks it, and
    // `newPassword` then becomes the user's password, in the form that
    // SetPasswordEncoding chose. Checks, in this order:
    //  1. The arguments alone, at once: a new password of 5 to 30 bytes (1)
    //     without a NUL byte (23) that differs from the old one (12).
    //  2. The old password, after ReloadIfChanged, through the check that
    //     VerifyUser makes and at its cost (9): an unknown user, a user in a
    //     section that is not a role, a locked user, a stored value that
    //     verifies nothing, an old password with a NUL byte and a wrong old
    //     password all get 9, each after a check that costs what a wrong
    //     password costs.
    //  3. The quality rules, when SetPasswordQuality set them (11).
    //  4. The new value (10 when an Argon2id value cannot be computed).
    //  5. The save, under the write lock that the tool takes on the file
    //     (FileLock, waited for up to 10 seconds): the file is loaded anew,
    //     aside, and read again when it changed during the read (a writer
    //     that takes no lock), up to three times; if the user's value is no longer the one checked in 2 (the
    //     tool changed it meanwhile), the old password is checked again
    //     against the value that stands now (9); the new value is set and the
    //     file saved. 3 when the file cannot be located, locked in time,
    //     loaded or saved; the file and the document in use then stay as
    //     they were. On success the saved document becomes the one in use.
    //     A user name that stands in more than one section, in the document
    //     in use (2) or in the file loaded now, gets 9.
    // Codes 0, 1, 3, 9, 10, 11, 12, 23.
    //
    // Unlike the administrator's operations, it may run beside VerifyUser,
    // ReloadIfChanged and the other calls named in the class comment,
    // itself included: the changed document is loaded, changed and saved
    // aside and swapped in as ReloadIfChanged swaps in a loaded one, so a
    // check waits for nothing but the swap. A run of the tool and this call
    // take turns on the file through the write lock; two calls in one
    // process take turns as well. A caller that holds that lock on the file
    // itself gets 3 after the 10 seconds.
    ResultCode ChangeOwnPassword(std::string const& userName, std::string const& oldPassword,
                                 std::string const& newPassword);
    // Fills `users` with every user, sections in file order. Codes 0, 6 (a
    // section that is not a role section; `users` keeps the users of the
    // sections before it), 7.
    ResultCode ListUsers(std::vector<UserInfo>& users);

    // The names of all sections in document order, role sections included;
    // ListUsers stops at the first that is not a role section.
    std::vector<std::string> SectionNames() const;

    // Reads the file again; on false the previous content stays. Unlike
    // construction and ReloadIfChanged, it keeps the sections as they are
    // allowed now: a file with a section that is not a role fails, and a
    // missing role section is not added.
    bool Reload();

    // Loads the file again only when it is no longer the one the document
    // was loaded from (or last saved to): what stands at the path now has
    // another device or inode (every save of the tool gives a new inode),
    // another size, or another time of last change, to the nanosecond. The
    // new document is loaded exactly as at construction (sections that are
    // not roles stay; missing role sections are added, empty) and built
    // aside: a VerifyUser running meanwhile uses the previous document, and
    // one that starts after the swap the new one.
    // The load never uses bytes of a file that changed while they were read:
    // it takes the readers' lock of the tool's listing without waiting, and
    // a run of the tool that rewrites the file in place (a file with a
    // second hard link, or one that the run may not replace) holds that off
    // while it writes; and it keeps a read only when the file stood
    // unchanged during it (as at construction), for writers that take no
    // lock, and reads again up to three times. While a run holds its write
    // lock, or while the file changes during every read, it returns false
    // with the previous document kept and says nothing; the next call tries
    // again. So nothing waits for a writer, and a file that keeps changing
    // keeps the last good users in use.
    // Returns true when the document now matches the file, and sets
    // `reloaded` to whether it had to be loaded again. Returns false, with
    // `reloaded` false and the previous document kept, when the file is
    // missing or does not load; the diagnostic "Credentials file '<path>'
    // could not be loaded again; the users loaded before stay in use." says
    // so, once for each state of the file: the same failed file is not read
    // again until it changes once more.
    //
    // A server calls it before each login check, or from a timer, to pick up
    // an administrator's changes. When nothing changed it costs one stat() of
    // the path, a few microseconds at any number of users; a change costs one
    // load, which a check calling it meanwhile waits for. A file rewritten in
    // place within one tick of the file system's clock (a few milliseconds)
    // with the same size is not seen until its next change.
    bool ReloadIfChanged(bool& reloaded);

    // How many times a document loaded or saved aside has taken the place of
    // the one in use (ReloadIfChanged, ChangeOwnPassword), counted at the
    // swap: a call that finds the new document in use also finds the new
    // count. A caller that keeps something beside the file (the C
    // interface, its configuration) tells from it that the file changed. It
    // may run beside every call named in the class comment.
    std::uint64_t SwapCount() const { return swaps.load(); }

private:
    using Document = Ini::UniqueKeyIniManager;

    // The way in of auth/ConfiguredStore to a store opened on demand.
    friend StoreOpening OpenConfiguredStore(FileLocation const& location, FileIdentity expected,
                                            ServerConfig const& config, std::unique_ptr<CredentialStore>& store,
                                            StoreLoad load);
    friend StoreOpening StoreLoadOutcome(CredentialStore const& store);
    friend StoreOpening LoadStoreNow(CredentialStore& store);
    // A store opened on demand: the credentials file at `location`, locked as
    // `expected` by the caller, with the configuration's salt and password
    // settings, loaded only when a call needs the document. An account
    // operation first tries its change in one pass over the file
    // (Internal::AccountChange::InOnePass) and loads the document only when
    // that pass does not take it; every other call loads it first. Such a
    // store is used from one thread.
    CredentialStore(FileLocation const& location, FileIdentity expected, ServerConfig const& config);
    // What a store opened on demand keeps until its load (defined in the
    // source file).
    struct OnDemand;
    // Whether the document is there: always for a store loaded at
    // construction; a store opened on demand loads it at the first call (and
    // then gives the configuration's settings to the store), and answers
    // false from then on when that load, or those settings, failed.
    bool Loaded() const;
    bool LoadOnDemand();
    // The settings that a new password is stored under now.
    Internal::PasswordRules RulesInUse();
    // Makes a prepared account change: in one pass over the file, for a store
    // opened on demand that has not loaded and whose load would take the
    // configuration's password settings, when the change takes it; else in
    // the document (MakeInDocument).
    ResultCode Make(Internal::AccountChange&& change);
    // Makes a prepared account change in the loaded document and saves it
    // (SaveOrUndo).
    ResultCode MakeInDocument(Internal::AccountChange& change);

    // Whether `userName` stands in more than one section of the document in
    // use; the caller holds documentMutex where a swap may run.
    bool IsRepeatedName(std::string const& userName) const;
    // The state of the file that the current document was loaded from.
    FileState CurrentState() const;
    // Whether `password` meets the quality rules, if they are on; says why
    // not as a diagnostic.
    bool MeetsQuality(std::string const& userName, std::string const& password) const;
    // What a refusal spends besides the check of the user's own value, for
    // the forms of one loaded document and the chosen form (defined in the
    // source file): for the forms of `document`, found in a look at each of
    // its values, or, without one, for those of the document in use.
    struct RefusalChecks;
    std::shared_ptr<RefusalChecks const> RefusalChecksFor(Document const* document) const;
    // The check of CheckLogin for a user found (or not) with this section
    // and stored value: the section's role when the user is not locked, its
    // settings can be read and the password matches, RoleNone otherwise;
    // RoleNone, after the same check, when `refused`, and for a user who must
    // change its password unless `mustChangeAccepted`. A refusal costs what
    // `checks` ask for, whatever its reason. `encoding`: the 32-letter
    // encoding of `password` for `userName` when the caller computed it
    // already, empty otherwise.
    LoginCheck CheckStoredValue(bool found, std::string const& section, std::string const& stored,
                                std::string const& userName, std::string const& password, RefusalChecks const& checks,
                                bool refused, bool mustChangeAccepted, std::string_view encoding = {}) const;
    // The check of VerifyUser and CheckLogin.
    LoginCheck CheckUser(std::string const& userName, std::string const& password, bool mustChangeAccepted) const;
    // Completes a refusal: the checks that `checks` ask for and that the
    // check of the user's own value did not make (`legacyChecked`, and an
    // Argon2id check of `argon2idWork`, passes times KiB; 0 for none), with
    // the 32-letter `encoding` when the caller computed it (empty otherwise).
    void CheckAgainstDummy(std::string const& userName, std::string const& password, RefusalChecks const& checks,
                           bool legacyChecked, std::uint64_t argon2idWork, std::string_view encoding) const;
    // Step 5 of ChangeOwnPassword: `checkedSection` and `checkedValue` are
    // what the old password was checked against, `value` the new encoded
    // password, which takes the place of the one in the value that stands
    // then.
    ResultCode SaveOwnPassword(std::string const& userName, std::string const& oldPassword,
                               std::string const& checkedSection, std::string const& checkedValue,
                               std::string const& value);
    // The last step of every administrator's change, made in the document
    // already: saves the file, and returns ResultOk; when the save fails,
    // calls `undo`, which takes the document back to what it was before the
    // change, and returns ResultWriteFailed. Each change's undo is its own
    // inverse operation, with that operation's effect on the user's place: a
    // renamed user or a changed value stays where it stood; a deleted user,
    // or one moved to another role, goes back at the end of its section.
    template <typename Undo>
    ResultCode SaveOrUndo(Undo const& undo);
    // Makes `fresh` the document in use, with the names that stand in more
    // than one section of it and what a refusal costs with it, under the
    // exclusive lock; `fresh` then holds the previous document, which the
    // caller frees after the lock, so that no check waits for that.
    void SwapIn(std::unique_ptr<Document>& fresh, std::unordered_set<std::string>& freshRepeated,
                std::shared_ptr<RefusalChecks const>& checks);

    // The document, and what a refusal costs with it. VerifyUser reads both
    // under a shared lock; ReloadIfChanged and ChangeOwnPassword swap in new
    // ones under the exclusive lock.
    std::unique_ptr<Document> manager;
    // The user names that stand in more than one section of the document,
    // found at its load and swapped in with it.
    std::unordered_set<std::string> repeatedNames;
    mutable std::shared_mutex documentMutex;
    std::string const path; // of the credentials file, as given
    std::string salt;
    PasswordEncoding newEncoding = PasswordEncoding::Legacy;
    Argon2idLimits argon2idLimits = kArgon2idInteractiveLimits;
    std::shared_ptr<RefusalChecks const> refusal;
    std::unique_ptr<PasswordQuality> quality; // null while the rules are off
    // One ReloadIfChanged or ChangeOwnPassword loads and swaps at a time; it
    // guards failedReload, what stood at the path when a load last failed:
    // the file's state, or nothing for a missing file (no value while every
    // load worked).
    std::mutex reloadMutex;
    std::optional<std::optional<FileState>> failedReload;
    std::atomic<std::uint64_t> swaps{0}; // raised under the exclusive lock of each swap
    std::unique_ptr<OnDemand> onDemand;  // null for a store loaded at construction
};

// The salt that encodes passwords when the configuration gives none: the
// build setting ENCODING_DEFAULT_SALT. A server that verifies logins against
// files written by this tool constructs its CredentialStore with it.
std::string DefaultSalt();

// Section name of a role; empty for RoleNone and any other value.
std::string RoleSection(Role role);

// Role of a section name; RoleNone for any name that is not a role section.
Role SectionRole(std::string const& section);

// Whether SetPasswordQuality(true, settingsPath) would read the rules: true
// when they can be read, false with the same diagnostic when not. For a run
// that checks the configuration as a store does without building one.
bool CanReadPasswordQuality(std::string const& settingsPath);

// Whether the credentials file can hold `userName` as a key that reads back
// as the same name whatever its value: no '=', CR, LF or NUL, and neither ';'
// nor '[' as first byte. A new name (CreateUser, RenameUser) must moreover
// hold no control byte; names stored with one still load and log in.
bool IsStorableUserName(std::string const& userName);

} // namespace Vyr::Auth

#endif
