#!/usr/bin/env node
// An OPC UA server whose logins are checked against the credentials file
// that the VyrOpcUaAuth tool maintains, through the C interface of
// libvyropcuaauth.so.1 (<VyrOpcUaAuth/vyr_auth.h>), loaded with koffi, and
// whose UserManagement object changes that file through the same library.
//
//   node server.js --config <server.ini> [--port <N>] [--host <address>]
//                  [--pki <dir>] [--library <path of libvyropcuaauth.so.1>]
//                  [--new-user-role <admin|operator|guest>]
//                  [--max-connections <N>] [--max-sessions <N>]
//
// Prints "ready opc.tcp://localhost:<N>" on standard output once it accepts
// sessions, and ends with status 0 on SIGTERM or SIGINT. A client application
// connects only once an administrator has trusted its certificate. See
// README.md.
'use strict';

const { AsyncLocalStorage } = require('node:async_hooks');
const { X509Certificate } = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const koffi = require('koffi');

const usage = `usage: node server.js --config <server.ini> [--port <N>] [--host <address>]
                      [--pki <dir>] [--library <path of libvyropcuaauth.so.1>]
                      [--new-user-role <admin|operator|guest>]
                      [--max-connections <N>] [--max-sessions <N>]

  --config   the server's configuration file, as the VyrOpcUaAuth tool reads it
  --port     TCP port of the endpoint (default 4840)
  --host     address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)
  --pki      certificate store, created on first start (default: opcua-pki beside the configuration file)
  --library  the shared library to load (default: libvyropcuaauth.so.1 through the loader's search path)
  --new-user-role  the role of a user added through UserManagement's AddUser (default guest)
  --max-connections  the most secure channels open at once (default 20)
  --max-sessions     the most sessions open at once, activated or not (default 40)

Each session's login is a check of the library: with Argon2id, 64 MiB and about 200 ms of
a processor, at most ARGON2ID_MAX_PARALLEL at once; the limits bound how many wait (README.md).
`;

function fail(message) {
    process.stderr.write(`server.js: ${message}\n`);
    process.exit(1);
}

function parseCommandLine() {
    let values;
    try {
        ({ values } = parseArgs({
            options: {
                config: { type: 'string' },
                port: { type: 'string', default: '4840' },
                host: { type: 'string', default: '127.0.0.1' },
                pki: { type: 'string' },
                library: { type: 'string' },
                'new-user-role': { type: 'string', default: 'guest' },
                'max-connections': { type: 'string', default: '20' },
                'max-sessions': { type: 'string', default: '40' },
                help: { type: 'boolean', short: 'h' },
            },
            strict: true,
        }));
    } catch (err) {
        process.stderr.write(`server.js: ${err.message}\n${usage}`);
        process.exit(2);
    }
    if (values.help) {
        process.stdout.write(usage);
        process.exit(0);
    }
    if (!values.config) {
        process.stderr.write(`server.js: --config is required\n${usage}`);
        process.exit(2);
    }
    // A whole number from 1 to `highest`, or the end with status 2.
    const number = (option, highest) => {
        const text = values[option];
        const value = Number(text);
        if (!/^\d+$/.test(text) || value < 1 || value > highest) {
            process.stderr.write(`server.js: --${option} wants a number from 1 to ${highest}, ` +
                `not '${printable(text)}'\n`);
            process.exit(2);
        }
        return value;
    };
    const port = number('port', 65535);
    const maxConnections = number('max-connections', 10000);
    const maxSessions = number('max-sessions', 10000);
    const newUserRole = values['new-user-role'];
    if (!Object.hasOwn(ROLE_NUMBERS, newUserRole)) {
        process.stderr.write('server.js: --new-user-role wants admin, operator or guest, ' +
            `not '${printable(newUserRole)}'\n`);
        process.exit(2);
    }
    const config = path.resolve(values.config);
    return {
        config,
        port,
        host: values.host,
        pki: path.resolve(values.pki ?? path.join(path.dirname(config), 'opcua-pki')),
        library: values.library ?? 'libvyropcuaauth.so.1',
        newUserRole,
        maxConnections,
        maxSessions,
    };
}

function isLoopback(host) {
    return host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

// The C interface, as declared in <VyrOpcUaAuth/vyr_auth.h>.
//
// While the server runs, only vyr_auth_check_client_login, vyr_auth_users_changed,
// vyr_auth_user_state, vyr_auth_change_password and the administration calls
// (vyr_auth_add_user, _modify_user, _remove_user, _list_users) are called,
// and only through koffi's .async, which runs them on a worker thread (the
// listing's function is called back on the main thread, which koffi queues
// while the worker waits). The other calls that take
// the library's locks (open, set_log, close) are made on the main thread
// while no check is running: a check that logs from a worker thread waits
// for the main thread to run the log function, so the main thread must never
// wait for a lock that such a check holds.
function bindLibrary(libraryPath) {
    let lib;
    try {
        lib = koffi.load(libraryPath);
    } catch (err) {
        fail(`cannot load ${libraryPath}: ${err.message}`);
    }
    koffi.opaque('VyrAuthStore');
    const LogFunction = koffi.proto('void VyrAuthLogFunction(void *context, const char *line, size_t length)');
    koffi.struct('VyrAuthActor', {
        user: 'const uint8_t *',
        userLength: 'size_t',
        application: 'const uint8_t *',
        applicationLength: 'size_t',
    });
    // A user's name and description are UTF-8 (a byte sequence that is not
    // arrives as U+FFFD).
    koffi.proto('void VyrAuthUserFunction(void *context, const char *userName, size_t userNameLength, int role, ' +
        'uint32_t configuration, const char *description, size_t descriptionLength)');
    return {
        LogFunction,
        open: lib.func('int vyr_auth_open(const char *serverConfigPath, _Out_ VyrAuthStore **store)'),
        checkClientLogin: lib.func('int vyr_auth_check_client_login(VyrAuthStore *store, const uint8_t *clientKey, ' +
            'size_t clientKeyLength, const uint8_t *userName, size_t userNameLength, const uint8_t *password, ' +
            'size_t passwordLength, _Out_ int *mustChangePassword, _Out_ int *refusal)'),
        changePassword: lib.func('int vyr_auth_change_password(VyrAuthStore *store, const uint8_t *userName, ' +
            'size_t userNameLength, const uint8_t *oldPassword, size_t oldPasswordLength, ' +
            'const uint8_t *newPassword, size_t newPasswordLength)'),
        addUser: lib.func('int vyr_auth_add_user(VyrAuthStore *store, const VyrAuthActor *actor, ' +
            'const uint8_t *userName, size_t userNameLength, const uint8_t *password, size_t passwordLength, ' +
            'int role, uint32_t configuration, const uint8_t *description, size_t descriptionLength)'),
        modifyUser: lib.func('int vyr_auth_modify_user(VyrAuthStore *store, const VyrAuthActor *actor, ' +
            'const uint8_t *userName, size_t userNameLength, const uint8_t *password, size_t passwordLength, ' +
            'uint32_t configuration, const uint8_t *description, size_t descriptionLength)'),
        removeUser: lib.func('int vyr_auth_remove_user(VyrAuthStore *store, const VyrAuthActor *actor, ' +
            'const uint8_t *userName, size_t userNameLength)'),
        listUsers: lib.func('int vyr_auth_list_users(VyrAuthStore *store, VyrAuthUserFunction *user, void *context)'),
        usersChanged: lib.func('int vyr_auth_users_changed(VyrAuthStore *store, _Out_ uint64_t *generation)'),
        userState: lib.func('int vyr_auth_user_state(VyrAuthStore *store, const uint8_t *userName, ' +
            'size_t userNameLength, _Out_ int *role, _Out_ uint32_t *configuration)'),
        close: lib.func('void vyr_auth_close(VyrAuthStore *store)'),
        roleName: lib.func('const char *vyr_auth_role_name(int role)'),
        resultText: lib.func('const char *vyr_auth_result_text(int code)'),
        version: lib.func('const char *vyr_auth_version(void)'),
        fingerprint: lib.func('const char *vyr_auth_encoding_fingerprint(void)'),
        setLog: lib.func('void vyr_auth_set_log(VyrAuthLogFunction *log, void *context)'),
    };
}

// The roles a session gets for each role of the credentials file.
function sessionRoles({ WellKnownRoles }) {
    return {
        admin: [WellKnownRoles.AuthenticatedUser, WellKnownRoles.Operator, WellKnownRoles.ConfigureAdmin,
            WellKnownRoles.SecurityAdmin],
        operator: [WellKnownRoles.AuthenticatedUser, WellKnownRoles.Operator],
        guest: [WellKnownRoles.AuthenticatedUser, WellKnownRoles.Observer],
    };
}

// Result codes and settings of <VyrOpcUaAuth/vyr_auth.h>.
const VYR_AUTH_NOT_LOADED = 21;
const VYR_AUTH_USER_DISABLED = 2;
const VYR_AUTH_USER_MUST_CHANGE_PASSWORD = 8;
const VYR_AUTH_USER_ALL = 15; // every VYR_AUTH_USER_* bit
const VYR_AUTH_KEEP_CONFIGURATION = 0xFFFFFFFF;
const ROLE_NUMBERS = { admin: 0, operator: 1, guest: 2 }; // VYR_AUTH_ROLE_*
// The word of each VYR_AUTH_REFUSAL_* in the server's line of a refused login.
const REFUSAL_WORDS = {
    1: 'wrong-login',
    2: 'locked',
    3: 'must-change-password',
    4: 'client-locked-out',
    5: 'busy',
    6: 'malformed',
};
const VYR_AUTH_REFUSAL_WRONG_LOGIN = 1;
const VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD = 3;
const VYR_AUTH_REFUSAL_CLIENT_LOCKED_OUT = 4;
const VYR_AUTH_REFUSAL_BUSY = 5;

// The status of a method of UserManagement for each result code of the
// library; a code not named here is BadInternalError.
const METHOD_STATUS = {
    0: 'Good',
    1: 'BadInvalidArgument', // password length
    2: 'BadInvalidArgument', // user name length
    3: 'BadResourceUnavailable', // the credentials file could not be locked, loaded or saved
    4: 'BadNotFound',
    5: 'BadAlreadyExists',
    8: 'BadInvalidArgument', // user name with a byte the file cannot hold
    9: 'BadUserAccessDenied', // ChangePassword: the old password is not the user's
    10: 'BadOutOfMemory',
    11: 'BadInvalidArgument', // quality rules
    12: 'BadInvalidArgument', // the new password is the old one
    13: 'BadInvalidState', // the user stands in more than one section
    14: 'BadNotSupported', // NoDelete
    15: 'BadNotSupported', // NoChangeByUser
    16: 'BadInvalidArgument', // MustChangePassword with NoChangeByUser
    17: 'BadInvalidArgument', // description
    18: 'BadInvalidState', // the user's stored settings cannot be read
    22: 'BadOutOfMemory',
    23: 'BadInvalidArgument', // a NUL byte in a name or password
};

// A user name as it may be printed: every control character (below 0x20,
// DEL, and U+0080 to U+009F, which some terminals take as the 8-bit forms of
// their control sequences) written as \xHH, so that a name cannot drive a
// terminal or forge a line of a log.
function printable(text) {
    return text.replace(/[\x00-\x1f\x7f-\x9f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);
}

// The ApplicationUri of a certificate's subjectAltName as node:crypto writes
// it ("URI:urn:x, DNS:host", a value with a comma or quote as a JSON
// string); null when it names none.
function applicationUriOf(subjectAltName) {
    const text = subjectAltName ?? '';
    const entry = /([^:,]+):("(?:[^"\\]|\\.)*"|[^,]*)(?:, |$)/y;
    while (entry.lastIndex < text.length) {
        const match = entry.exec(text);
        if (match === null) return null;
        if (match[1] === 'URI') return match[2].startsWith('"') ? JSON.parse(match[2]) : match[2];
    }
    return null;
}

// The client key of a login (vyr_auth_check_client_login), which the
// library locks out once its failures reach LOGIN_FAILURE_LIMIT: the
// ApplicationUri of the certificate of the session's secure channel, which
// an administrator trusted and whose private key the client proved it holds
// when it opened the channel (the certificate's SHA-256 fingerprint when it
// names no URI); the peer's address for a channel without a certificate.
// Not the ApplicationUri of the client's CreateSession request: node-opcua
// compares that with a certificate the request itself carries, or with none,
// so a client could name itself anew for each session.
function clientKeyOf(session) {
    const channel = session?.channel;
    const certificate = channel?.clientCertificate;
    if (certificate && certificate.length > 0) {
        try {
            const parsed = new X509Certificate(certificate);
            return applicationUriOf(parsed.subjectAltName) ?? `certificate ${parsed.fingerprint256}`;
        } catch {
            // not a certificate node:crypto reads: the peer's address stands for the client
        }
    }
    return channel?.remoteAddress ?? '';
}

// The user name of a session as bytes for the library: UTF-8. An empty
// Buffer may reach C as a null pointer, which the library refuses as an
// argument error: it is handed a byte it is told not to read.
function argumentBytes(bytes) {
    return bytes.length > 0 ? bytes : Buffer.alloc(1);
}

// The acting identity of an administration call, as the library takes it:
// VyrAuthActor of { user, application }, UTF-8.
function actorOf({ user, application }) {
    const userBytes = Buffer.from(user, 'utf8');
    const applicationBytes = Buffer.from(application, 'utf8');
    return {
        user: argumentBytes(userBytes),
        userLength: userBytes.length,
        application: argumentBytes(applicationBytes),
        applicationLength: applicationBytes.length,
    };
}

// The library's calls while the server runs, each on one of koffi's worker
// threads; `pending` counts the calls still running, so that the store is
// closed only after the last one.
class LoginChecker {
    constructor(api, store) {
        this.api = api;
        this.store = store;
        this.pending = 0;
        this.idle = [];
    }

    // Runs `fn.async` with the arguments; resolves to its result, or rejects
    // when koffi's queue of asynchronous calls is full.
    call(fn, ...args) {
        return new Promise((resolve, reject) => {
            try {
                fn.async(this.store, ...args, (err, result) => {
                    this.done();
                    if (err) reject(err);
                    else resolve(result);
                });
            } catch (err) {
                reject(err);
                return;
            }
            this.pending += 1;
        });
    }

    // Resolves to { code, generation }: vyr_auth_users_changed.
    async usersChanged() {
        const generation = [null];
        const code = await this.call(this.api.usersChanged, generation);
        return { code, generation: String(generation[0]) };
    }

    // Resolves to { code, role, configuration }: the user's role ("admin",
    // "operator", "guest", or null) and settings, vyr_auth_user_state.
    async userState(userName) {
        const user = Buffer.from(userName, 'utf8');
        const role = [null];
        const configuration = [null];
        const code = await this.call(this.api.userState, argumentBytes(user), user.length, role, configuration);
        return { code, role: role[0] >= 0 ? this.api.roleName(role[0]) : null, configuration: configuration[0] };
    }

    // Resolves to { role, mustChange, refusal }: the role, "admin",
    // "operator" or "guest", or null for a refused login; whether the user
    // must change its password before it gets the role; and why the login
    // was refused, a VYR_AUTH_REFUSAL_* (vyr_auth_check_client_login, which
    // holds off a client that keeps failing). `clientKey` stands for the
    // client application (see clientKeyOf).
    async check(clientKey, userName, password) {
        const client = Buffer.from(clientKey, 'utf8');
        const user = Buffer.from(typeof userName === 'string' ? userName : '', 'utf8');
        const secret = Buffer.from(typeof password === 'string' ? password : '', 'utf8');
        const mustChange = [null];
        const refusal = [null];
        try {
            const role = await this.call(this.api.checkClientLogin, argumentBytes(client), client.length,
                argumentBytes(user), user.length, argumentBytes(secret), secret.length, mustChange, refusal);
            return { role: role >= 0 ? this.api.roleName(role) : null, mustChange: role >= 0 && mustChange[0] === 1,
                refusal: refusal[0] };
        } finally {
            secret.fill(0);
        }
    }

    // Resolves to the result code of vyr_auth_change_password.
    async changePassword(userName, oldPassword, newPassword) {
        const user = Buffer.from(userName, 'utf8');
        const secrets = [Buffer.from(oldPassword, 'utf8'), Buffer.from(newPassword, 'utf8')];
        try {
            return await this.call(this.api.changePassword, argumentBytes(user), user.length,
                argumentBytes(secrets[0]), secrets[0].length, argumentBytes(secrets[1]), secrets[1].length);
        } finally {
            for (const secret of secrets) secret.fill(0);
        }
    }

    // Resolves to the result code of vyr_auth_add_user; `actor` is
    // { user, application }, strings.
    async addUser(actor, userName, password, role, configuration, description) {
        const user = Buffer.from(userName, 'utf8');
        const secret = Buffer.from(password, 'utf8');
        const text = Buffer.from(description, 'utf8');
        try {
            return await this.call(this.api.addUser, actorOf(actor), argumentBytes(user), user.length,
                argumentBytes(secret), secret.length, role, configuration, argumentBytes(text), text.length);
        } finally {
            secret.fill(0);
        }
    }

    // Resolves to the result code of vyr_auth_modify_user: password and
    // description null to keep them, configuration
    // VYR_AUTH_KEEP_CONFIGURATION to keep it.
    async modifyUser(actor, userName, password, configuration, description) {
        const user = Buffer.from(userName, 'utf8');
        const secret = password === null ? null : Buffer.from(password, 'utf8');
        const text = description === null ? null : Buffer.from(description, 'utf8');
        try {
            return await this.call(this.api.modifyUser, actorOf(actor), argumentBytes(user), user.length,
                secret === null ? null : argumentBytes(secret), secret?.length ?? 0, configuration,
                text === null ? null : argumentBytes(text), text?.length ?? 0);
        } finally {
            secret?.fill(0);
        }
    }

    // Resolves to the result code of vyr_auth_remove_user.
    async removeUser(actor, userName) {
        const user = Buffer.from(userName, 'utf8');
        return this.call(this.api.removeUser, actorOf(actor), argumentBytes(user), user.length);
    }

    // Resolves to { code, users }: the users of vyr_auth_list_users, each
    // { userName, role, configuration, description }.
    async listUsers() {
        const users = [];
        const code = await this.call(this.api.listUsers, (_context, userName, _length, role, configuration,
            description) => {
            users.push({ userName, role: this.api.roleName(role), configuration, description });
        }, null);
        return { code, users };
    }

    done() {
        this.pending -= 1;
        if (this.pending === 0) {
            for (const wake of this.idle.splice(0)) wake();
        }
    }

    whenIdle() {
        return this.pending === 0 ? Promise.resolve() : new Promise((resolve) => this.idle.push(resolve));
    }
}

// Every open session of a user-name login follows the credentials file: a
// timer asks the library every `intervalMs` whether the users changed
// (vyr_auth_users_changed, which loads a changed file), and when they did,
// asks for the current state of each session's user (vyr_auth_user_state). A
// user deleted, renamed, disabled or whose settings cannot be read loses its
// session, closed as at its end; a user moved to another role keeps the
// session with the rights of the new role, which node-opcua asks for at each
// request (`rights`); a user who must change its password keeps it with the
// rights of role Anonymous only, until it has. One line on standard error
// for each. The listing of UserManagement's Users follows the same
// generations (`users`).
class SessionFollower {
    constructor(server, checker, rights, users, { UserNameIdentityToken }, intervalMs) {
        this.server = server;
        this.checker = checker;
        this.rights = rights;
        this.users = users;
        this.UserNameIdentityToken = UserNameIdentityToken;
        this.intervalMs = intervalMs;
        this.seen = null; // the generation whose users the sessions follow
        this.polling = null; // the poll under way
        this.timer = null;
    }

    start() {
        this.timer = setInterval(() => {
            if (this.polling === null) {
                this.polling = this.poll().finally(() => { this.polling = null; });
            }
        }, this.intervalMs);
    }

    // Stops the timer; resolves once the poll under way, if any, has ended.
    async stop() {
        clearInterval(this.timer);
        this.timer = null;
        await this.polling;
    }

    // The generation of the users that the sessions follow now.
    get generation() {
        return this.seen;
    }

    async poll() {
        let changed;
        try {
            changed = await this.checker.usersChanged();
        } catch (err) {
            process.stderr.write(`server.js: cannot ask whether the users changed: ${err.message}\n`);
            return;
        }
        if (this.timer === null) return;
        if (changed.code !== 0 && changed.code !== VYR_AUTH_NOT_LOADED) return;
        await this.users.follow(changed.generation);
        if (this.timer === null) return;
        if (changed.generation === this.seen) return;
        const all = this.server.engine.getSessions();
        let complete = true;
        for (const session of all) {
            if (!(await this.recheck(session))) complete = false;
            if (this.timer === null) return;
        }
        // A session whose user could not be asked for is asked for at the next poll.
        if (complete) this.seen = changed.generation;
    }

    // Checks one session against its user's current state; false when the
    // library could not tell.
    async recheck(session) {
        const token = session.userIdentityToken;
        if (!(token instanceof this.UserNameIdentityToken) || session.status !== 'active') return true;
        const role = this.rights.roleOf(token);
        if (role === undefined) return true;
        let state;
        try {
            state = await this.checker.userState(token.userName);
        } catch (err) {
            process.stderr.write(`server.js: cannot ask for the state of a session's user: ${err.message}\n`);
            return false;
        }
        if (state.code !== 0) return false;
        if (this.timer === null) return true; // the server is shutting down
        // Closed, or logged in as another user, meanwhile.
        if (session.status !== 'active' || session.userIdentityToken !== token) return true;
        const who = `session of user '${printable(token.userName)}'`;
        if (state.role === null || (state.configuration & VYR_AUTH_USER_DISABLED) !== 0) {
            const why = state.role === null ? 'the user no longer has a role in the credentials file'
                : 'the user is disabled';
            this.rights.forget(token);
            try {
                this.server.engine.closeSession(session.authenticationToken, true, 'Terminated');
            } catch (err) {
                process.stderr.write(`server.js: cannot close the ${who}: ${err.message}\n`);
                return true;
            }
            process.stderr.write(`server.js: ${who} closed: ${why}\n`);
            return true;
        }
        if (state.role !== role) {
            this.rights.setRole(token, state.role);
            process.stderr.write(`server.js: ${who} now has the rights of role ${state.role}, not ${role}\n`);
        }
        const mustChange = (state.configuration & VYR_AUTH_USER_MUST_CHANGE_PASSWORD) !== 0;
        if (this.rights.setMustChange(token, mustChange)) {
            const now = mustChange ? 'has only the rights of role Anonymous: the user must change its password'
                : `has the rights of role ${state.role} again: the user no longer must change its password`;
            process.stderr.write(`server.js: ${who} ${now}\n`);
        }
        return true;
    }
}

// The rights of the sessions of user-name logins. node-opcua asks for the
// roles of a session at each request, by identity token (the role resolver:
// the role of the token's last check) and before that by user name (the
// role policy override: role Anonymous only, for a user who must change its
// password, in all its sessions alike, since the duty is the user's).
class SessionRights {
    constructor() {
        this.tokenRole = new WeakMap(); // identity token of an active session -> role
        this.tokenMustChange = new WeakMap(); // identity token -> whether its user must change its password
        this.mustChangeUsers = new Set(); // user names
    }

    roleOf(token) {
        return this.tokenRole.get(token);
    }

    setRole(token, role) {
        this.tokenRole.set(token, role);
    }

    // Notes whether the token's user must change its password; true when
    // that is news for the token.
    setMustChange(token, mustChange) {
        if (mustChange) this.mustChangeUsers.add(token.userName);
        else this.mustChangeUsers.delete(token.userName);
        const news = (this.tokenMustChange.get(token) ?? false) !== mustChange;
        this.tokenMustChange.set(token, mustChange);
        return news;
    }

    mustChange(userName) {
        return this.mustChangeUsers.has(userName);
    }

    forget(token) {
        this.tokenRole.delete(token);
        this.tokenMustChange.delete(token);
    }
}

// The users of the credentials file as UserManagement's Users shows them:
// listed again (vyr_auth_list_users) when the session follower sees another
// generation of users, and after each change made through a method. One
// listing at a time, so that an older one never overwrites a newer.
class UserList {
    constructor(checker, makeEntry) {
        this.checker = checker;
        this.makeEntry = makeEntry;
        this.entries = [];
        this.generation = null; // of the users listed
        this.queue = Promise.resolve();
    }

    // Lists the users again unless the listing is of this generation.
    follow(generation) {
        return this.list(generation);
    }

    // Lists the users again.
    refresh() {
        return this.list(null);
    }

    list(generation) {
        this.queue = this.queue.then(async () => {
            if (generation !== null && generation === this.generation) return;
            let listing;
            try {
                listing = await this.checker.listUsers();
            } catch (err) {
                process.stderr.write(`server.js: cannot list the users: ${err.message}\n`);
                return;
            }
            // VYR_AUTH_UNKNOWN_ROLE and VYR_AUTH_NOT_LOADED give the users they can.
            if (listing.code !== 0 && listing.code !== 6 && listing.code !== VYR_AUTH_NOT_LOADED) {
                process.stderr.write(`server.js: cannot list the users: ${this.checker.api.resultText(listing.code)} ` +
                    `(${listing.code})\n`);
                return;
            }
            this.entries = listing.users.map(this.makeEntry);
            this.generation = generation;
        });
        return this.queue;
    }
}

// Whether a file of the folder holds the certificate (DER; the first of a chain).
async function folderHolds(folder, certificate) {
    let wanted;
    let names;
    try {
        wanted = new X509Certificate(certificate).raw;
        names = await fs.promises.readdir(folder);
    } catch {
        return false;
    }
    for (const name of names) {
        try {
            if (new X509Certificate(await fs.promises.readFile(path.join(folder, name))).raw.equals(wanted)) return true;
        } catch {
            // not a certificate, or moved away meanwhile
        }
    }
    return false;
}

// The server's certificate store: node-opcua's, except that refusing a client
// certificate only ever files an unknown one into rejected/. The store learns
// of an administrator's move from rejected/ to trusted/certs/ through one file
// watcher per folder, which report the arrival and the departure apart in
// time; a connection checked in between is refused, and the stock refusal
// would then move the certificate just trusted back into rejected/, or file a
// second copy there, undoing the administrator's move.
function makeServerCertificateStore({ OPCUACertificateManager }, rootFolder) {
    class ServerCertificateStore extends OPCUACertificateManager {
        async rejectCertificate(certificate) {
            if (await folderHolds(this.trustedFolder, certificate)) return;
            await this.isCertificateTrusted(certificate); // writes an unknown certificate into rejected/
        }
    }
    return new ServerCertificateStore({ rootFolder, automaticallyAcceptUnknownCertificate: false });
}

// UserManagement (ns=0;i=24290, under Server/ServerConfiguration), as the
// standard nodeset that the server loads defines it: its properties read
// from the library, its methods bound to the library's calls. Access as the
// nodeset's role permissions and access restrictions give it (node-opcua
// checks them before a method runs): Users, AddUser, ModifyUser and
// RemoveUser for role SecurityAdmin, ChangePassword for every session, all
// over SignAndEncrypt only; the methods check the same again, and the
// administration methods also that the acting user is still an admin of the
// credentials file, neither locked nor bound to change its password.
function bindUserManagement(server, opcua, checker, users, rights, newUserRole) {
    const { DataType, Variant, VariantArrayType, StatusCodes, MessageSecurityMode, UserNameIdentityToken,
        WellKnownRoles, Range } = opcua;
    const addressSpace = server.engine.addressSpace;
    const node = (id) => {
        const found = addressSpace.findNode(`ns=0;i=${id}`);
        if (!found) throw new Error(`the standard nodeset has no node i=${id} of UserManagement`);
        return found;
    };
    const constant = (variable, value) => variable.bindVariable({ get: () => new Variant(value) }, true);

    constant(node(24302), { dataType: DataType.ExtensionObject, value: new Range({ low: 5, high: 30 }) });
    // PasswordOptionsMask: SupportInitialPasswordChange, SupportDisableUser,
    // SupportDisableDeleteForUser, SupportNoChangeForUser,
    // SupportDescriptionForUser. The quality rules of PWQUALITY are the
    // system's to set, so no Requires... bit is promised.
    constant(node(24303), { dataType: DataType.UInt32, value: 0x1f });
    constant(node(24291), {
        dataType: DataType.LocalizedText,
        value: {
            locale: 'en',
            text: 'A password has 5 to 30 bytes of UTF-8, no NUL byte, and differs from the old one; where the ' +
                'server\'s configuration sets PASSWORD_QUALITY=PWQUALITY, it must also pass the system\'s password ' +
                'quality rules (libpwquality). A user name has 2 to 20 bytes, no control character, no \'=\', and ' +
                'does not start with \';\' or \'[\'. A description has at most 255 bytes of UTF-8, ' +
                'no control character.',
        },
    });
    node(24301).bindVariable({
        get: () => new Variant({ dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array,
            value: users.entries }),
    }, true);

    const status = (name) => StatusCodes[name];
    const tokenOf = (context) => context.session?.userIdentityToken;
    const encrypted = (context) => context.session?.channel?.securityMode === MessageSecurityMode.SignAndEncrypt;
    // The application of the audit record: the one the channel's certificate
    // proves, as for the lockout (clientKeyOf), not a name the client chose.
    const actorOfSession = (context) => ({
        user: tokenOf(context).userName,
        application: clientKeyOf(context.session),
    });
    // The refusal of an administration call, or null when the session may make it.
    const adminRefusal = async (context) => {
        if (!encrypted(context)) return 'BadSecurityModeInsufficient';
        const token = tokenOf(context);
        if (!(token instanceof UserNameIdentityToken) || !context.currentUserHasRole(WellKnownRoles.SecurityAdmin)) {
            return 'BadUserAccessDenied';
        }
        // The session's rights follow the file within the poll's interval;
        // the acting user's state of now decides.
        const state = await checker.userState(token.userName);
        if (state.code !== 0 || state.role !== 'admin'
            || (state.configuration & (VYR_AUTH_USER_DISABLED | VYR_AUTH_USER_MUST_CHANGE_PASSWORD)) !== 0) {
            return 'BadUserAccessDenied';
        }
        return null;
    };
    const text = (variant) => (typeof variant?.value === 'string' ? variant.value : '');
    const flag = (variant) => variant?.value === true;
    const mask = (variant) => (typeof variant?.value === 'number' ? variant.value : 0);
    // The outcome of a call of the library: its status, and the code's text for a refusal.
    const outcome = (code) => ({ status: METHOD_STATUS[code] ?? 'BadInternalError',
        reason: code === 0 ? null : `${code}: ${checker.api.resultText(code)}` });
    const changed = async (result) => {
        if (result.status === 'Good') await users.refresh();
        return result;
    };

    const methods = {
        // AddUser(UserName, Password, UserConfiguration, Description)
        24304: {
            name: 'AddUser',
            target: (args) => text(args[0]),
            run: async (args, context) => {
                const refusal = await adminRefusal(context);
                if (refusal) return { status: refusal };
                if ((mask(args[2]) & ~VYR_AUTH_USER_ALL) !== 0) return { status: 'BadInvalidArgument' };
                return changed(outcome(await checker.addUser(actorOfSession(context), text(args[0]), text(args[1]),
                    ROLE_NUMBERS[newUserRole], mask(args[2]), text(args[3]))));
            },
        },
        // ModifyUser(UserName, ModifyPassword, Password, ModifyUserConfiguration,
        //            UserConfiguration, ModifyDescription, Description)
        24306: {
            name: 'ModifyUser',
            target: (args) => text(args[0]),
            run: async (args, context) => {
                const refusal = await adminRefusal(context);
                if (refusal) return { status: refusal };
                const name = text(args[0]);
                const modifyConfiguration = flag(args[3]);
                const configuration = mask(args[4]);
                if (modifyConfiguration && (configuration & ~VYR_AUTH_USER_ALL) !== 0) {
                    return { status: 'BadInvalidArgument' };
                }
                if (modifyConfiguration && (configuration & VYR_AUTH_USER_DISABLED) !== 0
                    && name === tokenOf(context).userName) {
                    return { status: 'BadInvalidSelfReference' };
                }
                return changed(outcome(await checker.modifyUser(actorOfSession(context), name,
                    flag(args[1]) ? text(args[2]) : null,
                    modifyConfiguration ? configuration : VYR_AUTH_KEEP_CONFIGURATION,
                    flag(args[5]) ? text(args[6]) : null)));
            },
        },
        // RemoveUser(UserName)
        24308: {
            name: 'RemoveUser',
            target: (args) => text(args[0]),
            run: async (args, context) => {
                const refusal = await adminRefusal(context);
                if (refusal) return { status: refusal };
                const name = text(args[0]);
                if (name === tokenOf(context).userName) return { status: 'BadInvalidSelfReference' };
                return changed(outcome(await checker.removeUser(actorOfSession(context), name)));
            },
        },
        // ChangePassword(OldPassword, NewPassword): the session's own user.
        24310: {
            name: 'ChangePassword',
            target: (_args, context) => {
                const token = tokenOf(context);
                return token instanceof UserNameIdentityToken ? token.userName : null;
            },
            run: async (args, context) => {
                if (!encrypted(context)) return { status: 'BadSecurityModeInsufficient' };
                const token = tokenOf(context);
                if (!(token instanceof UserNameIdentityToken)) return { status: 'BadInvalidState' };
                const result = outcome(await checker.changePassword(token.userName, text(args[0]), text(args[1])));
                // The duty to change the password has gone: the session, and
                // every other of the user, has the rights of its role from
                // the next request.
                if (result.status === 'Good' && rights.setMustChange(token, false)) {
                    result.reason = `the session has the rights of role ${rights.roleOf(token)} now`;
                }
                return changed(result);
            },
        },
    };

    // The call under way, for its line: the reason of the outcome, when the method ran.
    const call = new AsyncLocalStorage();
    for (const [id, method] of Object.entries(methods)) {
        const methodNode = node(id);
        methodNode.bindMethod(async (inputArguments, context) => {
            let result;
            try {
                result = await method.run(inputArguments, context);
            } catch (err) {
                result = { status: 'BadInternalError', reason: err.message };
            }
            const line = call.getStore();
            if (line !== undefined) line.reason = result.reason ?? null;
            return { statusCode: status(result.status) };
        });
        // One line for each call that reaches the method, whatever answers
        // it: node-opcua's checks of the session's security mode and roles,
        // or the method. Never a password.
        const execute = methodNode.execute.bind(methodNode);
        methodNode.execute = async (object, inputArguments, context) => {
            const line = { reason: null };
            const result = await call.run(line, () => execute(object, inputArguments, context));
            const token = tokenOf(context);
            const actor = token instanceof UserNameIdentityToken ? `user '${printable(token.userName)}'`
                : 'a session without a user name';
            const target = method.target(inputArguments ?? [], context);
            const of = target === null ? '' : ` of user '${printable(target)}'`;
            const why = line.reason === null ? '' : ` (${printable(line.reason)})`;
            process.stderr.write(`server.js: ${method.name} by ${actor}${of}: ${result.statusCode.name}${why}\n`);
            return result;
        };
    }
}

function addVariables(server, { DataType, PermissionType, WellKnownRoles }) {
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.getOwnNamespace();
    if (namespace.index !== 1) {
        throw new Error(`the server's own namespace has index ${namespace.index}, not 1`);
    }
    const read = PermissionType.Browse | PermissionType.Read;
    const readWrite = read | PermissionType.Write;
    const plant = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: 'Plant' });
    namespace.addVariable({
        componentOf: plant,
        nodeId: 's=Setpoint',
        browseName: 'Setpoint',
        dataType: 'Double',
        accessLevel: 'CurrentRead | CurrentWrite',
        userAccessLevel: 'CurrentRead | CurrentWrite',
        value: { dataType: DataType.Double, value: 0 },
        rolePermissions: [
            { roleId: WellKnownRoles.AuthenticatedUser, permissions: read },
            { roleId: WellKnownRoles.Operator, permissions: readWrite },
            { roleId: WellKnownRoles.ConfigureAdmin, permissions: readWrite },
        ],
    });
    namespace.addVariable({
        componentOf: plant,
        nodeId: 's=MaintenanceMode',
        browseName: 'MaintenanceMode',
        dataType: 'Boolean',
        accessLevel: 'CurrentRead | CurrentWrite',
        userAccessLevel: 'CurrentRead | CurrentWrite',
        value: { dataType: DataType.Boolean, value: false },
        rolePermissions: [
            { roleId: WellKnownRoles.AuthenticatedUser, permissions: read },
            { roleId: WellKnownRoles.ConfigureAdmin, permissions: readWrite },
        ],
    });
}

async function main() {
    const options = parseCommandLine();
    // The first SIGTERM or SIGINT ends the server, once it has started.
    const stopSignal = new Promise((resolve) => {
        process.on('SIGTERM', () => resolve('SIGTERM'));
        process.on('SIGINT', () => resolve('SIGINT'));
    });
    const api = bindLibrary(options.library);

    const log = koffi.register((_context, line) => {
        // A refused login has a line of the server's own (isValidUserAsync);
        // the library's record of it goes to the system log.
        if (line.startsWith('event=login_refused ')) return;
        process.stderr.write(`libvyropcuaauth: ${line}\n`);
    }, koffi.pointer(api.LogFunction));
    api.setLog(log, null);

    const storeOut = [null];
    const code = api.open(options.config, storeOut);
    if (code !== 0) {
        fail(`cannot open the credentials of ${options.config}: ${api.resultText(code)} (${code})`);
    }
    const checker = new LoginChecker(api, storeOut[0]);

    // Loaded once the credentials could be opened: a server that cannot check
    // logins ends at once.
    const opcua = require('node-opcua');
    const {
        OPCUAServer,
        OPCUACertificateManager,
        MessageSecurityMode,
        SecurityPolicy,
        RegisterServerMethod,
        makeRoles,
        nodesets,
    } = opcua;
    const rolesOf = sessionRoles(opcua);

    // The role of each session: that of the check that activated it, until
    // the session follower finds it changed in the credentials file.
    // node-opcua asks for roles by user name only (getUserRoles) or by
    // identity token (role resolvers), and the check sees the session but not
    // the token: the check's role is noted for the session and user name, and
    // handed to the token once the activation has succeeded.
    // A user who must change its password logs in (its check refuses it with
    // VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD and the role to come) with the
    // rights of role Anonymous only, enough to call ChangePassword.
    // session -> Map(user name -> { role, mustChange, generation } of its last successful check)
    const checkedRoles = new WeakMap();
    const rights = new SessionRights();
    let follower = null;
    // How long the last check that refused a wrong password took. A refusal
    // that checked no password (a client locked out, too many checks under
    // way) is answered no sooner, so that neither its status nor its time
    // tells the client more than a wrong password does.
    let wrongLoginMs = 0;
    const userManager = {
        isValidUserAsync(userName, password, callback) {
            const session = this;
            // The users of this generation, or later ones, are those the check sees.
            const generation = follower?.generation;
            const clientKey = clientKeyOf(session);
            const started = performance.now();
            // A check that koffi could not start (its queue of calls is
            // full) is refused as a busy library refuses one.
            const unchecked = (err) => ({ role: null, mustChange: false, refusal: VYR_AUTH_REFUSAL_BUSY, error: err });
            const checked = checker.check(clientKey, userName, password).catch(unchecked);
            checked.then(({ role, mustChange, refusal, error }) => {
                const tookMs = performance.now() - started;
                if (role !== null) {
                    if (!checkedRoles.has(session)) checkedRoles.set(session, new Map());
                    checkedRoles.get(session).set(userName, { role, mustChange, generation });
                }
                if (refusal !== 0) {
                    // One line for each refusal, and for a user who must
                    // change its password; never a password.
                    const what = refusal === VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD ? 'login limited' : 'login refused';
                    const why = error === undefined ? '' : ` (${printable(String(error?.message ?? error))})`;
                    process.stderr.write(`server.js: ${what} (${REFUSAL_WORDS[refusal] ?? refusal}): user ` +
                        `'${printable(String(userName ?? ''))}' from client '${printable(clientKey)}'${why}\n`);
                }
                const answer = () => callback(null, role !== null);
                if (refusal === VYR_AUTH_REFUSAL_CLIENT_LOCKED_OUT || refusal === VYR_AUTH_REFUSAL_BUSY) {
                    setTimeout(answer, Math.max(0, wrongLoginMs - tookMs));
                    return;
                }
                if (refusal === VYR_AUTH_REFUSAL_WRONG_LOGIN) wrongLoginMs = tookMs;
                answer();
            });
        },
        getUserRoles: () => [],
    };

    // A client application is let in only when an administrator has put its
    // certificate into trusted/certs/. An unknown certificate is refused at
    // the secure channel, before any login, and kept in rejected/ for the
    // administrator to look at; the store watches both folders, so a move
    // applies from the client's next connection, with no restart.
    const serverCertificateManager = makeServerCertificateStore(opcua, path.join(options.pki, 'server'));
    // A line for each certificate file the store takes in from rejected/ or
    // trusted/certs/. A file that its writer had not finished when the store
    // first read it is reported again as changed: one line for both.
    const announced = new Map(); // file -> fingerprint of the certificate it was announced with
    const announce = ({ store, filename, fingerprint }) => {
        if ((store !== 'rejected' && store !== 'trusted') || announced.get(filename) === fingerprint) return;
        announced.set(filename, fingerprint);
        if (store === 'rejected') {
            process.stderr.write(`server.js: client certificate rejected: ${filename}; its application is refused ` +
                `until the file is moved into ${serverCertificateManager.trustedFolder}\n`);
        } else {
            process.stderr.write(`server.js: client certificate trusted: ${filename}\n`);
        }
    };
    serverCertificateManager.on('certificateAdded', announce);
    serverCertificateManager.on('certificateChange', announce);
    serverCertificateManager.on('certificateRemoved', ({ filename }) => announced.delete(filename));
    const userCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(options.pki, 'user'),
        automaticallyAcceptUnknownCertificate: false,
    });
    const server = new OPCUAServer({
        port: options.port,
        host: options.host,
        // The name in the endpoint's URL: node-opcua's choice, the machine's
        // fully qualified name, unless the server listens on loopback only.
        hostname: isLoopback(options.host) ? 'localhost' : undefined,
        serverCertificateManager,
        userCertificateManager,
        securityModes: [MessageSecurityMode.SignAndEncrypt],
        securityPolicies: [SecurityPolicy.Basic256Sha256],
        allowAnonymous: false,
        // Each login is a check of the library, which with Argon2id takes
        // 64 MiB and about 200 ms (see README.md).
        maxConnectionsPerEndpoint: options.maxConnections,
        serverCapabilities: { maxSessions: options.maxSessions },
        userManager,
        registerServerMethod: RegisterServerMethod.HIDDEN,
        nodesets: [nodesets.standard],
        serverInfo: {
            applicationUri: 'urn:localhost:VyrOpcUaAuth:example-server',
            productUri: 'urn:VyrOpcUaAuth:example-server',
            applicationName: { text: 'VyrOpcUaAuth example server' },
        },
        buildInfo: {
            productName: 'VyrOpcUaAuth example server',
            manufacturerName: 'VyrOpcUaAuth developers',
            softwareVersion: api.version(),
        },
    });
    server.roleResolvers.push({
        resolveRoles: (token) => makeRoles(rolesOf[rights.roleOf(token)] ?? []),
    });
    const anonymousOnly = makeRoles([opcua.WellKnownRoles.Anonymous]);
    server.setRolePolicyOverride({
        getUserRoles: (userName) => (rights.mustChange(userName) ? anonymousOnly : null),
    });
    const users = new UserList(checker, ({ userName, configuration, description }) =>
        server.engine.addressSpace.constructExtensionObject(opcua.resolveNodeId('ns=0;i=24281'),
            { userName, userConfiguration: configuration, description }));
    follower = new SessionFollower(server, checker, rights, users, opcua, 500);
    server.on('session_activated', (session) => {
        const token = session.userIdentityToken;
        const checked = checkedRoles.get(session)?.get(token?.userName);
        if (checked === undefined) return;
        rights.setRole(token, checked.role);
        if (rights.setMustChange(token, checked.mustChange)) {
            process.stderr.write(`server.js: session of user '${printable(token.userName)}' has only the rights ` +
                'of role Anonymous: the user must change its password\n');
        }
        // The follower went through the sessions while the check ran, before
        // this one had its role: it is checked against the users of now.
        if (checked.generation !== follower.generation) follower.recheck(session);
    });

    const started = (async () => {
        await server.initialize();
        addVariables(server, opcua);
        bindUserManagement(server, opcua, checker, users, rights, options.newUserRole);
        await users.refresh();
        await server.start();
        follower.start();
    })();
    let stopping = false;
    stopSignal.then(async (signal) => {
        stopping = true;
        let status = 0;
        try {
            await started;
            await follower.stop();
            await server.shutdown(0);
        } catch (err) {
            process.stderr.write(`server.js: shutdown after ${signal}: ${err.message}\n`);
            status = 1;
        }
        // Every check has ended before the library's log and store go.
        await checker.whenIdle();
        api.setLog(null, null);
        koffi.unregister(log);
        api.close(checker.store);
        process.exit(status);
    });

    await started;
    if (stopping) return;
    process.stderr.write(`server.js: libvyropcuaauth ${api.version()}, encoding fingerprint ${api.fingerprint()}\n`);
    process.stderr.write(`server.js: client certificates trusted in ${serverCertificateManager.trustedFolder}, ` +
        `refused ones kept in ${serverCertificateManager.rejectedFolder}\n`);
    process.stdout.write(`ready ${server.getEndpointUrl()}\n`);
}

main().catch((err) => fail(err.stack ?? String(err)));
