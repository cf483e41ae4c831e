/*
 * The C interface of VyrOpcUaAuth: an OPC UA server checks its logins against
 * the credentials file that the VyrOpcUaAuth tool maintains.
 *
 * C99, usable from C, C++ and any foreign-function interface (Python's
 * ctypes, Node.js's koffi, Java's JNA or FFM, .NET's P/Invoke). Link with
 * -lvyropcuaauth (pkg-config vyropcuaauth-c); the shared library
 * libvyropcuaauth.so.1 exports these functions and nothing else.
 *
 * A server opens one store at start-up and checks every login through it,
 * from as many threads as it likes:
 *
 *     VyrAuthStore *store;
 *     int code = vyr_auth_open("/etc/opcua/server.ini", &store);
 *     if (code != 0) { log(vyr_auth_result_text(code)); exit(1); }
 *     ...
 *     int role = vyr_auth_verify(store, user, userLength, password, passwordLength);
 *     if (role < 0) refuse(); else grant(vyr_auth_role_name(role));
 *     ...
 *     vyr_auth_close(store);
 *
 * An administrator's change reaches the server without a restart: each check
 * first looks whether the credentials file changed since the users in use
 * were loaded (one stat() of its path) and, when it did, loads it again. A
 * changed configuration file is taken up the same way (vyr_auth_open).
 * Sessions opened before the change follow it too: the server polls
 * vyr_auth_users_changed and, when the users changed, asks
 * vyr_auth_user_state for each session's user, ending the sessions of users
 * deleted, renamed or disabled, and giving the others their current role.
 *
 * No function throws, aborts or exits: running out of memory is a result
 * like any other failure. No function writes to standard output; the
 * library's diagnostics (which line of a file is not INI text, that a
 * changed file could not be loaded) go to standard error, or to the
 * function given to vyr_auth_set_log.
 */
#ifndef VYROPCUAAUTH_VYR_AUTH_H
#define VYROPCUAAUTH_VYR_AUTH_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VYR_AUTH_API __attribute__((visibility("default")))
#else
#define VYR_AUTH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open credentials file: the users of its last good load and the
   encoding settings they are checked with. */
typedef struct VyrAuthStore VyrAuthStore;

/* The roles that vyr_auth_verify returns; VYR_AUTH_REFUSED for a refused
   login. */
#define VYR_AUTH_ROLE_ADMIN    0
#define VYR_AUTH_ROLE_OPERATOR 1
#define VYR_AUTH_ROLE_GUEST    2
#define VYR_AUTH_REFUSED       (-1)

/* Result codes of vyr_auth_open and vyr_auth_open_credentials, beside 0.
   Their texts come from vyr_auth_result_text; the reason in detail (which
   file, which line, which value) has gone to the log before the call
   returns. */
#define VYR_AUTH_CONFIG_UNUSABLE  20 /* "Configuration file cannot be used." */
#define VYR_AUTH_NOT_LOADED       21 /* "Credentials file cannot be loaded." */
#define VYR_AUTH_OUT_OF_MEMORY    22 /* "Out of memory." */
#define VYR_AUTH_INVALID_ARGUMENT 23 /* "Invalid argument." */

/* Opens the credentials file that the server's configuration file names,
   with the settings the VyrOpcUaAuth tool reads from it: [AUTH]
   CREDENTIALS_INI_PATH (relative to the configuration file's directory when
   [APPLICATION] USE_RELATIVE_PATH is true), OPTIONAL_ENCODING_SALT (the
   build's default salt when empty or missing), PASSWORD_ENCODING, the
   Argon2id limits and PASSWORD_QUALITY. The first load waits up to 10
   seconds for a run of the tool that holds its write lock on the
   credentials file, and then reads it all the same; either way it keeps
   only a read during which the file did not change.
   The store takes up a changed configuration file without a restart. It
   looks at it (one stat() of its path) when a call finds the credentials
   file changed, and otherwise at most once a second, at the first call
   after the second has passed; otherwise a login check pays only a look at
   the clock and the copy of a pointer under a lock. When the file changed and its settings differ from those in
   use (another form or limits of new passwords, quality rules, salt, even
   another credentials file), a new store is loaded aside from the file as
   it now reads and takes the place of the one in use: later checks, and
   the dummy check of unknown users and vyr_auth_change_password with them,
   use the new settings. A configuration that can no longer be used, or
   whose credentials file does not load, leaves the settings and users in
   use as they are; the log says why and then "Configuration file '<path>'
   could not be used again; the settings read before stay in use.", once
   for each state of the file, which is read again when it changes; a
   configuration that reads well is also tried again when the credentials
   file it names changes (is created, say).
   On success returns 0 and sets *store, to be closed with vyr_auth_close.
   On failure returns a non-zero code and sets *store to NULL (when store is
   not NULL): VYR_AUTH_CONFIG_UNUSABLE, VYR_AUTH_NOT_LOADED,
   VYR_AUTH_OUT_OF_MEMORY, or VYR_AUTH_INVALID_ARGUMENT for a NULL
   argument. */
VYR_AUTH_API int vyr_auth_open(const char *serverConfigPath, VyrAuthStore **store);

/* The same for a credentials file named directly, with the salt the server's
   configuration gives (NULL or "" for the build's default salt) and the
   default form of new passwords. */
VYR_AUTH_API int vyr_auth_open_credentials(const char *credentialsPath, const char *salt, VyrAuthStore **store);

/* The most bytes that a user name or password given to vyr_auth_verify,
   vyr_auth_change_password and vyr_auth_user_state may have: a longer one is
   taken for a user that does not exist, and its bytes are not read. */
#define VYR_AUTH_LONGEST_ARGUMENT 65536

/* Checks one login: returns the user's role (VYR_AUTH_ROLE_ADMIN, _OPERATOR
   or _GUEST) when the user exists in a role section of the credentials file
   and the password is the user's, VYR_AUTH_REFUSED (-1) for any other
   reason: unknown user, wrong password, a stored value that verifies
   nothing, a user name that stands in more than one section (each load
   says where to the log), a locked (disabled) user, a user who must change
   its password before it gets a role (see vyr_auth_check_login), a user
   whose stored settings cannot be read, a NULL argument, memory that cannot
   be had.
   User name and password are bytes of the given lengths; they may hold any
   byte, NUL included (a NUL never matches). A user name or password longer
   than VYR_AUTH_LONGEST_ARGUMENT bytes is refused as an unknown user is,
   without a read of its bytes.
   Every refusal costs the same, whatever its reason: one check in each form
   of stored password that the loaded credentials file holds or that
   PASSWORD_ENCODING sets, the Argon2id one at the costliest limits among the
   file's values and the configured ones. So the time of a refusal tells
   neither whether a name exists nor, while users move to Argon2id, whether
   a user has moved. The right password costs the check of its own form
   alone.
   A check that starts after a save of the credentials file has completed,
   and after the run of the tool that saved it has ended when another run or
   a rewrite in place holds the file's write lock, sees that save: it first
   loads a changed file again. A file that cannot be
   loaded (missing, not INI text) leaves the last good users in use and is
   reported once to the log; it is looked at again when it changes. A load
   never uses bytes of a file that changed while they were read: it takes
   the readers' lock that `VyrOpcUaAuth -l` takes, without waiting, so that
   a run of the tool that rewrites the file in place (a file with a second
   hard link) waits for it, and keeps a read only when the file stood
   unchanged during it. While such a run holds its lock, or the file keeps
   changing, the last good users stay in use and the next check tries
   again; no check waits for a writer.
   Thread-safe: any number of threads may check logins on one store at once;
   a check waits for the disk only while the file is being loaded again. */
VYR_AUTH_API int vyr_auth_verify(VyrAuthStore *store, const char *userName, size_t userNameLength, const char *password,
                                 size_t passwordLength);

/* The check of vyr_auth_verify, for a server that lets a user who must
   change its password do only that (OPC UA's MustChangePassword: the
   session gets no role but may change the password). When the password is
   right and the user must change it, returns the role that the user gets
   once it has, and sets *mustChangePassword to 1; in every other case sets
   it to 0 and returns what vyr_auth_verify returns, at the same cost.
   A NULL mustChangePassword gives VYR_AUTH_REFUSED. Thread-safe as
   vyr_auth_verify. */
VYR_AUTH_API int vyr_auth_check_login(VyrAuthStore *store, const char *userName, size_t userNameLength,
                                      const char *password, size_t passwordLength, int *mustChangePassword);

/* Why vyr_auth_check_client_login refused a login (*refusal). The server
   keeps it to itself and its log: a network client learns only that the
   login was refused, never which of these applies. */
#define VYR_AUTH_REFUSAL_NONE                 0 /* not refused */
#define VYR_AUTH_REFUSAL_WRONG_LOGIN          1 /* unknown user or wrong password (also: a name in two sections,
                                                   a stored value that verifies nothing) */
#define VYR_AUTH_REFUSAL_LOCKED               2 /* right password of a locked user (or of unreadable settings) */
#define VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD 3 /* right password; the user must change it first (role given) */
#define VYR_AUTH_REFUSAL_CLIENT_LOCKED_OUT    4 /* the client is locked out: no password was checked */
#define VYR_AUTH_REFUSAL_BUSY                 5 /* too many checks under way: no password was checked */
#define VYR_AUTH_REFUSAL_MALFORMED            6 /* a NULL argument, a NUL byte, a name, password or client key
                                                   longer than VYR_AUTH_LONGEST_ARGUMENT */

/* The check of vyr_auth_check_login for a server that knows its client, and
   holds off guessing. `clientKey` is opaque bytes that stand for the client:
   the ApplicationUri of a secured channel, or the peer's address. Returns and
   sets *mustChangePassword as vyr_auth_check_login does, and sets *refusal
   to one of VYR_AUTH_REFUSAL_* (VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD with
   the role that the user gets once it has changed its password).
   The settings of [AUTH] in the configuration file (vyr_auth_open; the
   defaults for vyr_auth_open_credentials), taken up while the server runs:
     LOGIN_FAILURE_LIMIT (5)      a client whose failed logins reach it is
                                  locked out: its checks are refused at once
                                  (VYR_AUTH_REFUSAL_CLIENT_LOCKED_OUT),
                                  without a check of the password;
     LOGIN_LOCKOUT_SECONDS (300)  for this long; failures count while each
                                  comes within this long of the one before;
     LOGIN_TRACKED_ENTRIES (10000) the most clients and user names kept
                                  track of; a new one evicts the one that
                                  failed least recently.
   A success clears the client's count. Failures of a user name, from any
   clients, slow its later checks once they reach LOGIN_FAILURE_LIMIT: 100 ms
   at the limit, doubled with each further failure, at most 5 s, until 300 s
   pass without a failure or the name logs in; a name is never locked out,
   so strangers cannot keep its user from logging in. 0 turns each setting
   off (LOGIN_FAILURE_LIMIT=0 both the lockout and the delay). Failures are
   wrong logins and malformed ones; a locked user's right password is not
   one.
   Every refusal, and the right password of a user who must change it,
   leaves one record in the system log (syslog(3), facility authpriv, level
   warning, notice for a user who must change its password, under the name
   of the server's process; the library never calls openlog) and goes to the
   function of vyr_auth_set_log or vyr_auth_set_log_with_level when one is
   set, at the same level:
       event=login_refused reason=<unknown_or_wrong_password|locked|
       must_change_password|client_locked_out|busy|malformed>
       user="<user name>" client="<client key>"
   on one line, the values quoted and escaped as in the administration
   records and cut at 128 bytes (a name longer than
   VYR_AUTH_LONGEST_ARGUMENT is recorded empty); never a password.
   ARGON2ID_MAX_PARALLEL (the number of processors) bounds the Argon2id
   computations at once in the process, for every check and change of every
   store (the store opened or changed last sets it; 0: no bound). A further
   one waits while fewer than 4 times the bound wait already; beyond that it
   is refused at once: this call then refuses the login with
   VYR_AUTH_REFUSAL_BUSY, which counts as no failure, and vyr_auth_verify and
   vyr_auth_check_login refuse it as any other login.
   A NULL mustChangePassword or refusal gives VYR_AUTH_REFUSED.
   Thread-safe as vyr_auth_verify. */
VYR_AUTH_API int vyr_auth_check_client_login(VyrAuthStore *store, const char *clientKey, size_t clientKeyLength,
                                             const char *userName, size_t userNameLength, const char *password,
                                             size_t passwordLength, int *mustChangePassword, int *refusal);

/* Result codes of vyr_auth_change_password, beside 0 and those above. */
#define VYR_AUTH_BAD_PASSWORD    1  /* "Password have to be between 5 and 30 characters length." */
#define VYR_AUTH_WRITE_FAILED    3  /* "Changes cannot be written to INI file." */
#define VYR_AUTH_WRONG_LOGIN     9  /* "Wrong user name or password." */
#define VYR_AUTH_ENCODING_FAILED 10 /* "Password cannot be encoded." */
#define VYR_AUTH_WEAK_PASSWORD   11 /* "Password does not meet the quality rules." */
#define VYR_AUTH_SAME_PASSWORD   12 /* "New password must differ from the old one." */
#define VYR_AUTH_NO_CHANGE_BY_USER 15 /* "User cannot change its own password." */

/* A user's own change of password, as a server offers it: the user proves
   itself with its old password, and the new one is stored in the form that
   PASSWORD_ENCODING chooses (vyr_auth_open; the default form for a store of
   vyr_auth_open_credentials). Returns 0 when the new password has been
   saved, else the first of these that applies:
     VYR_AUTH_INVALID_ARGUMENT  a NULL argument;
     VYR_AUTH_BAD_PASSWORD      a new password shorter than 5 or longer than
                                30 bytes, told from newPasswordLength
                                alone: no byte of it is read;
     VYR_AUTH_INVALID_ARGUMENT  a new password with a NUL byte;
     VYR_AUTH_SAME_PASSWORD     the new password is the old one;
     VYR_AUTH_WRONG_LOGIN       the old password is not the user's: unknown
                                user, user locked or without a role, a
                                user name in more than one section, a
                                stored value that verifies nothing, a NUL
                                byte in the user name or the old password,
                                a user name or old password longer than
                                VYR_AUTH_LONGEST_ARGUMENT bytes (not read),
                                wrong password; in every case after a check
                                that costs what vyr_auth_verify of a wrong
                                password costs (a user who must change its
                                password passes this check);
     VYR_AUTH_NO_CHANGE_BY_USER the user may not change its own password
                                (NoChangeByUser), said only once the old
                                password is proven;
     VYR_AUTH_WEAK_PASSWORD     PASSWORD_QUALITY=PWQUALITY, and the system's
                                quality rules refuse the new password (the
                                reason goes to the log);
     VYR_AUTH_ENCODING_FAILED   the memory for the new Argon2id value cannot
                                be had;
     VYR_AUTH_WRITE_FAILED      the credentials file could not be locked
                                within 10 seconds, loaded or saved (the
                                reason goes to the log); nothing changed;
     VYR_AUTH_OUT_OF_MEMORY     memory ran out elsewhere.
   The first four look at the arguments alone and cost nothing. The change
   picks up a changed file first, as vyr_auth_verify does; it is saved under
   the write lock that the VyrOpcUaAuth tool takes, on the file loaded anew
   under that lock, so the two never undo each other's change (a user that
   the tool changed meanwhile has its old password checked again). The
   user's settings and description stay as they are, except that the duty to
   change the password (MustChangePassword) is fulfilled and goes.
   Thread-safe: it may run beside vyr_auth_verify, vyr_auth_reload and other
   calls of itself on the same store; checks on other threads wait only for
   the instant in which the saved users take the place of the previous
   ones. */
VYR_AUTH_API int vyr_auth_change_password(VyrAuthStore *store, const char *userName, size_t userNameLength,
                                          const char *oldPassword, size_t oldPasswordLength, const char *newPassword,
                                          size_t newPasswordLength);

/* Loads the credentials file again now if it changed since its last load.
   Returns 0 when the users in use are those of the file as it stands, else
   VYR_AUTH_NOT_LOADED (the last good users stay in use: the file does not
   load, or a run of the tool holds its write lock on it, or it changed
   while it was read; it is looked at again at the next call or check) or
   VYR_AUTH_OUT_OF_MEMORY. vyr_auth_verify does the same before each check;
   a server may also call it from a timer. Thread-safe. */
VYR_AUTH_API int vyr_auth_reload(VyrAuthStore *store);

/* Tells whether the users in use changed, so that a server re-checks the
   sessions it has open (vyr_auth_user_state) instead of keeping the role of
   each session's login until it ends. First looks at the credentials file
   (and the configuration file) as vyr_auth_reload does, loading it again
   when it changed, without waiting for a writer's lock; then sets
   *generation to a number that starts at 0 when the store opens and grows
   each time another set of users comes into use: a load of the changed
   file (a save of the tool, or any other change of the file, even one that
   leaves its users as they were), a user's own change of password through
   vyr_auth_change_password, a changed configuration whose new store takes
   the place of the one in use. It never goes back. A server calls it from a
   timer, say every half second, and re-checks its sessions when the number
   differs from the one it saw last.
   Returns what vyr_auth_reload returns: 0 when the users in use are those of
   the file as it stands, VYR_AUTH_NOT_LOADED when the last good users stay
   in use (*generation is set in both cases, to the generation of the users
   in use), VYR_AUTH_OUT_OF_MEMORY, or VYR_AUTH_INVALID_ARGUMENT for a NULL
   argument (*generation untouched). Thread-safe, as vyr_auth_reload. */
VYR_AUTH_API int vyr_auth_users_changed(VyrAuthStore *store, uint64_t *generation);

/* The settings of a user (vyr_auth_user_state), the bits of OPC UA's
   UserConfigurationMask. */
#define VYR_AUTH_USER_NO_DELETE            1 /* the user cannot be deleted until the setting is cleared */
#define VYR_AUTH_USER_DISABLED             2 /* locked: the user logs in nowhere */
#define VYR_AUTH_USER_NO_CHANGE_BY_USER    4 /* the user may not change its own password */
#define VYR_AUTH_USER_MUST_CHANGE_PASSWORD 8 /* the user must change its password */

/* What a server checks a session that is already open against, without its
   password: sets *role to the user's current role (VYR_AUTH_ROLE_ADMIN,
   _OPERATOR or _GUEST), or VYR_AUTH_REFUSED when the user does not exist,
   stands in a section that is not a role, or stands in more than one
   section; and *configuration to the user's settings, VYR_AUTH_USER_* bits:
   VYR_AUTH_USER_DISABLED for a locked user, and also for a user whose
   settings cannot be read (such a user logs in nowhere); 0 for a user that
   does not exist. A session whose user has no role or is disabled has lost
   its right to stand; one whose role changed has the rights of the new role.
   Never gives a stored value. Looks at the file first, as vyr_auth_verify
   does. The user name is bytes of the given length, as for vyr_auth_verify:
   one with a NUL byte, or longer than VYR_AUTH_LONGEST_ARGUMENT bytes (not
   read), is a user that does not exist.
   It checks no password and answers at once, so its time and its answer
   tell whether a user exists: a server asks it about the users of its
   sessions, never on a client's behalf before a login.
   Returns 0, or VYR_AUTH_INVALID_ARGUMENT for a NULL argument (*role and
   *configuration, when not NULL, are then VYR_AUTH_REFUSED and 0) or
   VYR_AUTH_OUT_OF_MEMORY (likewise). Thread-safe, as vyr_auth_verify. */
VYR_AUTH_API int vyr_auth_user_state(VyrAuthStore *store, const char *userName, size_t userNameLength, int *role,
                                     uint32_t *configuration);

/* Administration, for a server that acts for an administrator (in OPC UA,
   a session with the role SecurityAdmin over an encrypted channel, through
   the methods of the UserManagement object): the server decides who may
   call these; the library makes each change as a run of the VyrOpcUaAuth
   tool makes it, with the same rules and result codes: under the tool's
   write lock on the credentials file (waited for up to 10 seconds), on the
   file loaded anew under it, saved whole or not at all, and the users in use
   then take the change at once. Each change leaves one record in the system
   log, as the tool's do (syslog(3), facility authpriv, level notice for a
   success and warning for a refusal, under the name of the server's process:
   the library never calls openlog), naming the acting identity the server
   gives:
       action=<add|modify|remove> actor="<actor->user>"
       application="<actor->application>" uid=<real user id> user="<user name>"
       [role=<role>] [settings=<letters>|-] [description=set|cleared]
       [password=set] result=<code> text="<the code's text>"
       file="<credentials file>"
   with values quoted and escaped as in the tool's records (never a
   password or a stored value). Every call of the three below gives
   VYR_AUTH_INVALID_ARGUMENT, before any check, for a NULL store or actor,
   a NULL name, a name or a password given (or an actor's user or
   application) longer than VYR_AUTH_LONGEST_ARGUMENT bytes, and a NUL byte
   in a name or password; a record that cannot be made (for want of memory)
   is lost, and the call's result stands. */
typedef struct VyrAuthActor {
    const char *user;         /* the OPC UA user name of the acting session */
    size_t userLength;
    const char *application;  /* the client application, its ApplicationUri */
    size_t applicationLength;
} VyrAuthActor;

/* Result codes of the administration calls, beside 0 and those above. */
#define VYR_AUTH_BAD_USERNAME        2  /* "Username have to be between 2 and 20 characters length." */
#define VYR_AUTH_NO_SUCH_USER        4  /* "User does not exist." */
#define VYR_AUTH_USER_EXISTS         5  /* "User already exist." */
#define VYR_AUTH_UNKNOWN_ROLE        6  /* "Unknown role." */
#define VYR_AUTH_UNSAFE_USERNAME     8  /* "Username cannot contain '=', CR or LF, or start with ';' or '['.
                                           Username cannot contain control characters." */
#define VYR_AUTH_AMBIGUOUS_USER      13 /* "User stands in more than one section." */
#define VYR_AUTH_NO_DELETE           14 /* "User cannot be deleted." */
#define VYR_AUTH_SETTINGS_CONFLICT   16 /* "Settings MustChangePassword and NoChangeByUser exclude each other." */
#define VYR_AUTH_BAD_DESCRIPTION     17 /* "Description must be UTF-8 of at most 255 bytes without control
                                           characters." */
#define VYR_AUTH_UNREADABLE_SETTINGS 18 /* "Settings of the user cannot be read." */

/* Adds a user with `role` (VYR_AUTH_ROLE_*), its password, its settings
   (VYR_AUTH_USER_* bits; VYR_AUTH_USER_DISABLED adds it locked) and a
   description (descriptionLength bytes; NULL or 0 for none). Checks, in this
   order: the role (6), the name (2, 8), the password (1), the settings (16),
   the description (17), that no section holds the name (5); then the
   quality rules and the encoding (11, 10) and the save (3). A NULL
   password, a bit outside VYR_AUTH_USER_*, or a NULL description with a
   length, gives VYR_AUTH_INVALID_ARGUMENT as well. */
VYR_AUTH_API int vyr_auth_add_user(VyrAuthStore *store, const VyrAuthActor *actor, const char *userName,
                                   size_t userNameLength, const char *password, size_t passwordLength, int role,
                                   uint32_t configuration, const char *description, size_t descriptionLength);

/* vyr_auth_modify_user keeps the settings as they are. */
#define VYR_AUTH_KEEP_CONFIGURATION 0xFFFFFFFFu

/* Changes an existing user: its password (NULL: kept), its settings
   (VYR_AUTH_KEEP_CONFIGURATION: kept; otherwise the whole new set, the lock
   included) and its description (NULL: kept; empty: none). A new password
   keeps the settings, and a locked user stays locked. Checks, in this
   order: the password (1), the settings (16), the description (17), the
   user (13, 4), its stored settings when they change (18, and 16 for a
   result that combines MustChangePassword with NoChangeByUser); then the
   quality rules and the encoding (11, 10) and the save (3). Settings and a
   description that are as asked already write nothing. */
VYR_AUTH_API int vyr_auth_modify_user(VyrAuthStore *store, const VyrAuthActor *actor, const char *userName,
                                      size_t userNameLength, const char *password, size_t passwordLength,
                                      uint32_t configuration, const char *description, size_t descriptionLength);

/* Removes a user: 13, 4, 14 for a user with VYR_AUTH_USER_NO_DELETE (clear
   it first), 3. */
VYR_AUTH_API int vyr_auth_remove_user(VyrAuthStore *store, const VyrAuthActor *actor, const char *userName,
                                      size_t userNameLength);

/* Receives one user of vyr_auth_list_users: its name, role, settings
   (VYR_AUTH_USER_*; VYR_AUTH_USER_DISABLED also for settings that cannot be
   read) and description, each valid during the call only, the strings with
   a terminating NUL. Never a stored value. */
typedef void (*VyrAuthUserFunction)(void *context, const char *userName, size_t userNameLength, int role,
                                    uint32_t configuration, const char *description, size_t descriptionLength);

/* Calls `user` for each user of the role sections, in the order of the file,
   after a look at the file as vyr_auth_verify makes it: what the users in
   use hold. Returns 0, VYR_AUTH_UNKNOWN_ROLE when a section is not a role
   section (the users before it were given), VYR_AUTH_NOT_LOADED when the
   last good users stay in use (they are given), VYR_AUTH_INVALID_ARGUMENT or
   VYR_AUTH_OUT_OF_MEMORY. Thread-safe. */
VYR_AUTH_API int vyr_auth_list_users(VyrAuthStore *store, VyrAuthUserFunction user, void *context);

/* Closes a store; NULL is ignored. No other call on the store may be running
   or start later. */
VYR_AUTH_API void vyr_auth_close(VyrAuthStore *store);

/* The word of a role, "admin", "operator" or "guest"; NULL for any other
   value. A static string. */
VYR_AUTH_API const char *vyr_auth_role_name(int role);

/* The text of a result code, as the tool prints it ("User does not exist.")
   or as listed above; "Unknown error." for a code it does not know. A static
   string. */
VYR_AUTH_API const char *vyr_auth_result_text(int code);

/* The library's version, "1.1.0". A static string. */
VYR_AUTH_API const char *vyr_auth_version(void);

/* The fingerprint of the build's encoding settings, as `VyrOpcUaAuth
   --version` prints it: a server and a tool with the same fingerprint encode
   every password alike. A static string. */
VYR_AUTH_API const char *vyr_auth_encoding_fingerprint(void);

/* Receives one diagnostic line of the library, without its newline: `line`
   holds `length` bytes and a terminating NUL. `context` is the pointer given
   to vyr_auth_set_log. Calls are serialised; the line is valid only during
   the call. */
typedef void (*VyrAuthLogFunction)(void *context, const char *line, size_t length);

/* Sends every later diagnostic of the library to `log`, instead of to
   standard error; NULL sends them to standard error again. When it returns,
   no call of the previous function is running or will start. The records
   of refused logins (vyr_auth_check_client_login) go to it too, but never
   to standard error. */
VYR_AUTH_API void vyr_auth_set_log(VyrAuthLogFunction log, void *context);

/* The levels of vyr_auth_set_log_with_level, syslog(3)'s numbers. The
   diagnostics of files and settings come at VYR_AUTH_LOG_WARNING. */
#define VYR_AUTH_LOG_ERROR   3
#define VYR_AUTH_LOG_WARNING 4
#define VYR_AUTH_LOG_NOTICE  5
#define VYR_AUTH_LOG_INFO    6

/* Receives one line as VyrAuthLogFunction does, with its level. */
typedef void (*VyrAuthLeveledLogFunction)(void *context, int level, const char *line, size_t length);

/* vyr_auth_set_log for a function that takes the level of each line; either
   setter takes the place of the function the other set. */
VYR_AUTH_API void vyr_auth_set_log_with_level(VyrAuthLeveledLogFunction log, void *context);

#ifdef __cplusplus
}
#endif

#endif
