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
// Only vyr_auth_verify is called while the server runs, and only through
// koffi's .async, which runs it on a worker thread. The other calls that take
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

// Logins are checked on koffi's worker threads; `pending` counts the checks
// still running, so that the store is closed only after the last one.
class LoginChecker {
    constructor(api, store) {
        this.api = api;
        this.store = store;
        this.pending = 0;
        this.idle = [];
    }

    // Resolves to "admin", "operator" or "guest", or null for a refused login.
    check(userName, password) {
        return new Promise((resolve, reject) => {
            const user = Buffer.from(typeof userName === 'string' ? userName : '', 'utf8');
            const secret = Buffer.from(typeof password === 'string' ? password : '', 'utf8');
            // An empty Buffer may reach C as a null pointer, which the library
            // refuses as an argument error: hand it a byte it is told not to read.
            const userArg = user.length > 0 ? user : Buffer.alloc(1);
            const secretArg = secret.length > 0 ? secret : Buffer.alloc(1);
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

    // The role of each session, from the check that activated it: a role
    // changed meanwhile applies to the user's next session. node-opcua asks
    // for roles by user name only (getUserRoles) or by identity token (role
    // resolvers), and the check sees the session but not the token: the
    // check's role is noted for the session and user name, and handed to the
    // token once the activation has succeeded.
    const checkedRoles = new WeakMap(); // session -> Map(user name -> role of its last successful check)
    const tokenRole = new WeakMap(); // identity token of an active session -> role
    const userManager = {
        isValidUserAsync(userName, password, callback) {
            const session = this;
            checker.check(userName, password).then((role) => {
                if (role !== null) {
                    if (!checkedRoles.has(session)) checkedRoles.set(session, new Map());
                    checkedRoles.get(session).set(userName, role);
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
    server.on('session_activated', (session) => {
        const token = session.userIdentityToken;
        const role = checkedRoles.get(session)?.get(token?.userName);
        if (role !== undefined) tokenRole.set(token, role);
    });

    const started = (async () => {
        await server.initialize();
        addVariables(server, opcua);
        await server.start();
    })();
    let stopping = false;
    stopSignal.then(async (signal) => {
        stopping = true;
        let status = 0;
        try {
            await started;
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
