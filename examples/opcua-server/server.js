#!/usr/bin/env node
// An OPC UA server whose logins are checked against the credentials file
// that the VyrOpcUaAuth tool maintains, through the C interface of
// libvyropcuaauth.so.1 (<VyrOpcUaAuth/vyr_auth.h>), loaded with koffi.
//
//   node server.js --config <server.ini> [--port <N>] [--host <address>]
//                  [--pki <dir>] [--library <path of libvyropcuaauth.so.1>]
//
// Prints "ready opc.tcp://localhost:<N>" on standard output once it accepts
// sessions, and ends with status 0 on SIGTERM or SIGINT. A client application
// connects only once an administrator has trusted its certificate. See
// README.md.
'use strict';

const { X509Certificate } = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const koffi = require('koffi');

const usage = `usage: node server.js --config <server.ini> [--port <N>] [--host <address>]
                      [--pki <dir>] [--library <path of libvyropcuaauth.so.1>]

  --config   the server's configuration file, as the VyrOpcUaAuth tool reads it
  --port     TCP port of the endpoint (default 4840)
  --host     address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)
  --pki      certificate store, created on first start (default: opcua-pki beside the configuration file)
  --library  the shared library to load (default: libvyropcuaauth.so.1 through the loader's search path)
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
    const port = Number(values.port);
    if (!/^\d+$/.test(values.port) || port < 1 || port > 65535) {
        process.stderr.write(`server.js: --port wants a number from 1 to 65535, not '${values.port}'\n`);
        process.exit(2);
    }
    const config = path.resolve(values.config);
    return {
        config,
        port,
        host: values.host,
        pki: path.resolve(values.pki ?? path.join(path.dirname(config), 'opcua-pki')),
        library: values.library ?? 'libvyropcuaauth.so.1',
    };
}

function isLoopback(host) {
    return host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

// The C interface, as declared in <VyrOpcUaAuth/vyr_auth.h>.
//
// While the server runs, only vyr_auth_verify, vyr_auth_users_changed and
// vyr_auth_user_state are called, and only through koffi's .async, which runs
// them on a worker thread. The other calls that take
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
    return {
        LogFunction,
        open: lib.func('int vyr_auth_open(const char *serverConfigPath, _Out_ VyrAuthStore **store)'),
        verify: lib.func('int vyr_auth_verify(VyrAuthStore *store, const uint8_t *userName, size_t userNameLength, ' +
            'const uint8_t *password, size_t passwordLength)'),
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

// A user name as it may be printed: every control byte (below 0x20, and DEL)
// written as \xHH, so that a name cannot drive a terminal or forge a line of
// a log.
function printable(text) {
    return text.replace(/[\x00-\x1f\x7f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);
}

// The user name of a session as bytes for the library: UTF-8. An empty
// Buffer may reach C as a null pointer, which the library refuses as an
// argument error: it is handed a byte it is told not to read.
function argumentBytes(bytes) {
    return bytes.length > 0 ? bytes : Buffer.alloc(1);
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

    // Resolves to "admin", "operator" or "guest", or null for a refused login.
    check(userName, password) {
        return new Promise((resolve, reject) => {
            const user = Buffer.from(typeof userName === 'string' ? userName : '', 'utf8');
            const secret = Buffer.from(typeof password === 'string' ? password : '', 'utf8');
            const userArg = argumentBytes(user);
            const secretArg = argumentBytes(secret);
            try {
                this.api.verify.async(this.store, userArg, user.length, secretArg, secret.length, (err, role) => {
                    secret.fill(0);
                    this.done();
                    if (err) {
                        reject(err);
                    } else {
                        resolve(role >= 0 ? this.api.roleName(role) : null);
                    }
                });
            } catch (err) {
                // koffi's queue of asynchronous calls is full
                secret.fill(0);
                reject(err);
                return;
            }
            this.pending += 1;
        });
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
// request (`tokenRole`). One line on standard error for each.
class SessionFollower {
    constructor(server, checker, tokenRole, { UserNameIdentityToken }, intervalMs) {
        this.server = server;
        this.checker = checker;
        this.tokenRole = tokenRole;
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
        const role = this.tokenRole.get(token);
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
            this.tokenRole.delete(token);
            try {
                this.server.engine.closeSession(session.authenticationToken, true, 'Terminated');
            } catch (err) {
                process.stderr.write(`server.js: cannot close the ${who}: ${err.message}\n`);
                return true;
            }
            process.stderr.write(`server.js: ${who} closed: ${why}\n`);
        } else if (state.role !== role) {
            this.tokenRole.set(token, state.role);
            process.stderr.write(`server.js: ${who} now has the rights of role ${state.role}, not ${role}\n`);
        }
        return true;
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
    const checkedRoles = new WeakMap(); // session -> Map(user name -> { role, generation } of its last successful check)
    const tokenRole = new WeakMap(); // identity token of an active session -> role
    let follower = null;
    const userManager = {
        isValidUserAsync(userName, password, callback) {
            const session = this;
            // The users of this generation, or later ones, are those the check sees.
            const generation = follower?.generation;
            checker.check(userName, password).then((role) => {
                if (role !== null) {
                    if (!checkedRoles.has(session)) checkedRoles.set(session, new Map());
                    checkedRoles.get(session).set(userName, { role, generation });
                }
                callback(null, role !== null);
            }, (err) => callback(err));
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
        resolveRoles: (token) => makeRoles(rolesOf[tokenRole.get(token)] ?? []),
    });
    follower = new SessionFollower(server, checker, tokenRole, opcua, 500);
    server.on('session_activated', (session) => {
        const token = session.userIdentityToken;
        const checked = checkedRoles.get(session)?.get(token?.userName);
        if (checked === undefined) return;
        tokenRole.set(token, checked.role);
        // The follower went through the sessions while the check ran, before
        // this one had its role: it is checked against the users of now.
        if (checked.generation !== follower.generation) follower.recheck(session);
    });

    const started = (async () => {
        await server.initialize();
        addVariables(server, opcua);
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
