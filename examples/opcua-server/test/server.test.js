// End-to-end test of the example server: the VyrOpcUaAuth tool maintains the
// credentials file, server.js checks logins through libvyropcuaauth.so.1, and
// node-opcua's client logs in, reads and writes over SignAndEncrypt.
//
// Needs two paths in the environment (CTest gives them):
//   VYR_TOOL     the VyrOpcUaAuth executable
//   VYR_LIBRARY  the shared library libvyropcuaauth.so.1
'use strict';

const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const { X509Certificate } = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { promisify } = require('node:util');
const koffi = require('koffi');
const {
    OPCUAClient,
    OPCUACertificateManager,
    MessageSecurityMode,
    SecurityPolicy,
    UserTokenType,
    AttributeIds,
    DataType,
} = require('node-opcua');

const { freePort, trustedClientOptions } = require('../support/harness');

const serverScript = path.join(__dirname, '..', 'server.js');
const toolPath = process.env.VYR_TOOL;
const libraryPath = process.env.VYR_LIBRARY;

// Generous: a loaded machine with two cores may run other builds meanwhile.
const startTimeoutMs = 120_000;
const testTimeoutMs = 180_000;

const run = promisify(execFile);

// Runs the tool on a configuration; resolves to its standard output, rejects
// with its messages when it fails.
async function tool(config, ...args) {
    try {
        const { stdout } = await run(toolPath, [config, ...args]);
        return stdout;
    } catch (err) {
        throw new Error(`VyrOpcUaAuth ${args.join(' ')}: status ${err.code}\n${err.stdout}${err.stderr}`);
    }
}

function writeConfig(dir, name, auth) {
    const file = path.join(dir, name);
    const lines = ['[APPLICATION]', 'USE_RELATIVE_PATH=YES', '', '[AUTH]', 'CREDENTIALS_INI_PATH=users.ini',
        'OPTIONAL_ENCODING_SALT=', ...auth, ''];
    fs.writeFileSync(file, lines.join('\n'));
    return file;
}

// Starts server.js; resolves once it has printed its ready line.
function startServer(args) {
    const child = spawn(process.execPath, [serverScript, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    const output = { stderr: '' };
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { output.stderr += chunk; });
    const exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
    const ready = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ready line within ${startTimeoutMs} ms\n${output.stderr}`)),
            startTimeoutMs);
        readline.createInterface({ input: child.stdout }).on('line', (line) => {
            const match = /^ready (opc\.tcp:\/\/\S+)$/.exec(line);
            if (match) {
                clearTimeout(timer);
                resolve(match[1]);
            }
        });
        exited.then(({ code, signal }) => {
            clearTimeout(timer);
            reject(new Error(`server.js ended (status ${code}, signal ${signal}) before it was ready\n${output.stderr}`));
        });
    });
    return { child, output, exited, ready };
}

// The clients of a case leave with it: the server takes only so many
// connections at once.
async function disconnectAll(clients) {
    while (clients.length > 0) await clients.pop().disconnect().catch(() => {});
}

// The end of a suite: its clients, its server and its directory go.
async function endSuite(clients, server, dir) {
    await disconnectAll(clients);
    if (server && server.child.exitCode === null && server.child.signalCode === null) {
        server.child.kill('SIGKILL');
        await server.exited;
    }
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

// Resolves once condition() holds, looking again every 50 ms for up to a minute.
async function waitFor(condition, what) {
    const deadline = Date.now() + 60_000;
    while (!condition()) {
        if (Date.now() > deadline) throw new Error(`waited a minute for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

function userName(name, password) {
    return { type: UserTokenType.UserName, userName: name, password };
}

// The status of a refused session, as node-opcua's client reports it.
function statusOf(err) {
    const match = /^(Bad\w+)/.exec(err?.message ?? '');
    if (!match) throw err;
    return match[1];
}

// The status with which the server refused a secure channel, as node-opcua's
// client reports it.
function refusalOf(err) {
    const match = /^The connection has been rejected by server: (Bad\w+)/.exec(err?.message ?? '');
    if (!match) throw err;
    return match[1];
}

// The SHA-256 fingerprint of the first certificate of a PEM file.
function fingerprintOf(file) {
    return new X509Certificate(fs.readFileSync(file)).fingerprint256;
}

// The certificate files of a folder of a certificate store, as name ->
// fingerprint; null for a file not (yet) readable as a certificate.
function certificatesIn(folder) {
    const read = (file) => {
        try {
            return fingerprintOf(file);
        } catch {
            return null;
        }
    };
    return Object.fromEntries(fs.readdirSync(folder).filter((name) => name.endsWith('.pem'))
        .map((name) => [name, read(path.join(folder, name))]));
}

// The name of the file of a folder of a certificate store that holds the certificate of this fingerprint.
function fileOf(folder, fingerprint) {
    return Object.entries(certificatesIn(folder)).find(([, value]) => value === fingerprint)?.[0];
}

// "Good" when the session opens (and is closed again), else the status of the refusal.
async function login(client, name, password) {
    let session;
    try {
        session = await client.createSession(userName(name, password));
    } catch (err) {
        return statusOf(err);
    }
    await session.close();
    return 'Good';
}

const setpoint = 'ns=1;s=Setpoint';
const maintenance = 'ns=1;s=MaintenanceMode';

async function write(session, nodeId, dataType, value) {
    const status = await session.write({ nodeId, attributeId: AttributeIds.Value, value: { value: { dataType, value } } });
    return status.name;
}

async function read(session, nodeId) {
    const dataValue = await session.read({ nodeId, attributeId: AttributeIds.Value });
    assert.equal(dataValue.statusCode.name, 'Good', `read of ${nodeId}`);
    return dataValue.value.value;
}

// The server promises 2 s for open sessions to follow a change: it asks
// every 500 ms whether the users changed. The tests wait up to 30 s, since
// the two cores of a build machine may be busy with other builds; the time
// taken is reported.
const followBound = 30_000;

// Until probe() resolves to `status`; the time it took.
async function becomes(probe, status, what) {
    const start = Date.now();
    for (;;) {
        const now = await probe();
        if (now === status) return Date.now() - start;
        if (Date.now() - start > followBound) throw new Error(`${what}: still ${now} after ${followBound} ms`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// Until the session's write of MaintenanceMode is answered with `status`; the time it took.
function writeBecomes(session, status, what) {
    return becomes(() => write(session, maintenance, DataType.Boolean, false), status, what);
}

// The status of the session's read of a node's value.
async function readStatus(session, nodeId) {
    return (await session.read({ nodeId, attributeId: AttributeIds.Value })).statusCode.name;
}

// Until the server has closed the session: it answers a request of the
// session with BadSessionIdInvalid or BadSessionClosed. node-opcua's
// client does not hand that answer to the caller: it tries to open
// another session with the same login (refused, the user being
// locked or gone) and keeps the request waiting, so the answer is
// seen as the client receives it. The time it took.
async function closed(client, session, what) {
    const start = Date.now();
    let refusal = null;
    const seen = (response) => {
        const status = response?.responseHeader?.serviceResult?.name;
        if (status === 'BadSessionIdInvalid' || status === 'BadSessionClosed') refusal = status;
    };
    client.on('receive_response', seen);
    try {
        while (refusal === null) {
            if (Date.now() - start > followBound) throw new Error(`${what}: still open after ${followBound} ms`);
            await Promise.race([read(session, maintenance).catch(() => {}),
                new Promise((resolve) => setTimeout(resolve, 500))]);
            if (refusal === null) await new Promise((resolve) => setTimeout(resolve, 50));
        }
    } finally {
        client.off('receive_response', seen);
    }
    // The client stops trying to open another session.
    await client.disconnect();
    return Date.now() - start;
}

// UserManagement, the standard object of the server's user accounts, and its methods.
const userManagement = 'ns=0;i=24290';
const usersNode = 'ns=0;i=24301';
const methodIds = { AddUser: 'ns=0;i=24304', ModifyUser: 'ns=0;i=24306', RemoveUser: 'ns=0;i=24308',
    ChangePassword: 'ns=0;i=24310' };
// UserConfigurationMask
const NoDelete = 1;
const Disabled = 2;
const NoChangeByUser = 4;
const MustChangePassword = 8;

const str = (value) => ({ dataType: DataType.String, value });
const bool = (value) => ({ dataType: DataType.Boolean, value });
const mask = (value) => ({ dataType: DataType.UInt32, value });
// The input arguments of each method, from a short form.
const argumentsOf = {
    AddUser: ([name, password, configuration = 0, description = '']) =>
        [str(name), str(password), mask(configuration), str(description)],
    // { password, configuration, description }: each left out is kept.
    ModifyUser: ([name, change]) => [str(name), bool('password' in change), str(change.password ?? ''),
        bool('configuration' in change), mask(change.configuration ?? 0), bool('description' in change),
        str(change.description ?? '')],
    RemoveUser: ([name]) => [str(name)],
    ChangePassword: ([oldPassword, newPassword]) => [str(oldPassword), str(newPassword)],
};

// The status of a call of a method of UserManagement.
async function callMethod(session, method, ...args) {
    const result = await session.call({ objectId: userManagement, methodId: methodIds[method],
        inputArguments: argumentsOf[method](args) });
    return result.statusCode.name;
}

// Users as the session reads it: { status, users: [{ userName, userConfiguration, description }] }.
async function readUsers(session) {
    const dataValue = await session.read({ nodeId: usersNode, attributeId: AttributeIds.Value });
    const users = (dataValue.value.value ?? []).map(({ userName, userConfiguration, description }) =>
        ({ userName, userConfiguration: Number(userConfiguration), description }));
    return { status: dataValue.statusCode.name, users };
}

// The library itself, as a server other than this one would call it.
function openLibrary(config) {
    const lib = koffi.load(libraryPath);
    const open = lib.func('int vyr_auth_open(const char *path, _Out_ void **store)');
    const verify = lib.func('int vyr_auth_verify(void *store, const char *userName, size_t userNameLength, ' +
        'const char *password, size_t passwordLength)');
    const checkLogin = lib.func('int vyr_auth_check_login(void *store, const char *userName, size_t userNameLength, ' +
        'const char *password, size_t passwordLength, _Out_ int *mustChangePassword)');
    const close = lib.func('void vyr_auth_close(void *store)');
    const store = [null];
    assert.equal(open(config, store), 0);
    const bytes = (text) => Buffer.byteLength(text);
    return {
        verify: (name, password) => verify(store[0], name, bytes(name), password, bytes(password)),
        checkLogin: (name, password) => {
            const mustChange = [null];
            const role = checkLogin(store[0], name, bytes(name), password, bytes(password), mustChange);
            return { role, mustChange: mustChange[0] };
        },
        close: () => close(store[0]),
    };
}

describe('example OPC UA server', () => {
    let dir;
    let legacyConfig; // the server's configuration: new passwords in the 32-letter form
    let argon2Config; // Argon2id at small limits
    let slowConfig; // Argon2id at the default limits
    let server;
    let endpoint;
    let certificates;
    let rejectedFolder; // of the server's store: certificates of refused client applications
    let trustedFolder; // of the server's store: certificates of the client applications let in
    const clients = [];

    function makeClient(certificateManager = certificates, name = 'test') {
        const client = OPCUAClient.create({
            applicationName: `VyrOpcUaAuth example ${name} client`,
            applicationUri: `urn:localhost:VyrOpcUaAuth:example-${name}-client`,
            clientCertificateManager: certificateManager,
            securityMode: MessageSecurityMode.SignAndEncrypt,
            securityPolicy: SecurityPolicy.Basic256Sha256,
            endpointMustExist: false,
            connectionStrategy: { maxRetry: 0 },
            keepSessionAlive: false,
        });
        clients.push(client);
        return client;
    }

    async function connect() {
        const client = makeClient();
        await client.connect(endpoint);
        return client;
    }

    // The way an administrator lets a new client application in: its first
    // connection is refused and its certificate kept in rejected/; the
    // administrator moves the file into trusted/certs/, and the next
    // connection goes through.
    async function trustTestClient() {
        const refused = makeClient();
        await assert.rejects(refused.connect(endpoint), (err) => refusalOf(err) === 'BadSecurityChecksFailed');
        const own = fingerprintOf(refused.certificateFile);
        let name;
        await waitFor(() => (name = fileOf(rejectedFolder, own)) !== undefined, 'the test client\'s certificate in rejected/');
        assert.deepEqual(certificatesIn(trustedFolder), {});
        // The server names the file once its store has taken it in; a file
        // moved away before that would stay in the store's list of rejected
        // certificates until a restart.
        const rejected = path.join(rejectedFolder, name);
        await waitFor(() => server.output.stderr.includes(`client certificate rejected: ${rejected};`),
            'the server\'s line about the rejected certificate');

        const trusted = path.join(trustedFolder, name);
        fs.renameSync(rejected, trusted);
        await waitFor(() => server.output.stderr.includes(`client certificate trusted: ${trusted}\n`),
            'the server\'s line about the trusted certificate');
        // The store follows the removal from rejected/ through its own file
        // watcher: the client may be refused a little longer.
        for (let attempt = 1; ; attempt += 1) {
            try {
                const client = await connect();
                await client.disconnect();
                break;
            } catch (err) {
                assert.equal(refusalOf(err), 'BadSecurityChecksFailed');
                if (attempt === 200) throw new Error(`the trusted test client is still refused after ${attempt} connections`);
                await new Promise((resolve) => setTimeout(resolve, 100));
            }
        }
        assert.deepEqual(certificatesIn(trustedFolder), { [name]: own });
        assert.deepEqual(certificatesIn(rejectedFolder), {});
    }

    before(async () => {
        assert.ok(toolPath && libraryPath, 'VYR_TOOL and VYR_LIBRARY must name the tool and the shared library');
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vyr-opcua-e2e-'));
        fs.writeFileSync(path.join(dir, 'users.ini'), '');
        // Its cases log in wrong many times from one client application: the
        // lockout of a client that keeps failing is tested on a server of its
        // own (below), and is off here.
        legacyConfig = writeConfig(dir, 'server.ini', ['PASSWORD_ENCODING=LEGACY', 'LOGIN_FAILURE_LIMIT=0']);
        argon2Config = writeConfig(dir, 'argon2id.ini',
            ['PASSWORD_ENCODING=ARGON2ID', 'ARGON2ID_OPSLIMIT=1', 'ARGON2ID_MEMLIMIT_KIB=8192']);
        slowConfig = writeConfig(dir, 'argon2id-default.ini', ['PASSWORD_ENCODING=ARGON2ID']);

        const users = [
            [legacyConfig, 'alice', 'alice-pass1', 'admin'],
            [legacyConfig, 'olga', 'olga-pass2', 'operator'],
            [legacyConfig, 'gus', 'gus-pass3', 'guest'],
            [legacyConfig, 'zoë', 'pässwört-4', 'operator'], // more bytes than characters
            [legacyConfig, 'rita', 'rita-pass5', 'operator'],
            [legacyConfig, 'carl', 'carl-pass6', 'operator'],
            [argon2Config, 'ada', 'ada-pass7', 'admin'],
            [argon2Config, 'otto', 'otto-pass8', 'operator'],
            [argon2Config, 'gwen', 'gwen-pass9', 'guest'],
            [argon2Config, 'arno', 'arno-pass10', 'guest'],
            [slowConfig, 'sam', 'sam-pass11', 'operator'],
        ];
        for (const [config, name, password, role] of users) await tool(config, '-c', name, password, role);

        certificates = new OPCUACertificateManager({
            rootFolder: path.join(dir, 'client-pki'),
            automaticallyAcceptUnknownCertificate: true,
        });
        const port = await freePort();
        server = startServer(['--config', legacyConfig, '--port', String(port), '--pki', path.join(dir, 'server-pki'),
            '--library', libraryPath]);
        endpoint = await server.ready;
        assert.equal(endpoint, `opc.tcp://localhost:${port}`);
        rejectedFolder = path.join(dir, 'server-pki', 'server', 'rejected');
        trustedFolder = path.join(dir, 'server-pki', 'server', 'trusted', 'certs');
        await trustTestClient();
    });

    afterEach(() => disconnectAll(clients));
    after(() => endSuite(clients, server, dir));

    it('accepts right passwords of both forms and refuses every other login', { timeout: testTimeoutMs }, async () => {
        const client = await connect();
        const cases = [
            ['alice', 'alice-pass1', 'Good'],
            ['zoë', 'pässwört-4', 'Good'],
            ['ada', 'ada-pass7', 'Good'],
            ['gwen', 'gwen-pass9', 'Good'],
            ['alice', 'alice-pass2', 'BadUserAccessDenied'],
            ['ada', 'ada-pass8', 'BadUserAccessDenied'],
            ['alice', 'alice-pass1x', 'BadUserAccessDenied'],
            ['alice', 'alice-pass', 'BadUserAccessDenied'],
            ['Alice', 'alice-pass1', 'BadUserAccessDenied'],
            ['zoe', 'pässwört-4', 'BadUserAccessDenied'],
            ['nobody', 'alice-pass1', 'BadUserAccessDenied'],
            ['alice', '', 'BadUserAccessDenied'],
            ['', 'alice-pass1', 'BadIdentityTokenInvalid'],
            ['', '', 'BadIdentityTokenInvalid'],
        ];
        for (const [name, password, expected] of cases) {
            assert.equal(await login(client, name, password), expected, `login of '${name}' with '${password}'`);
        }
    });

    it('refuses a client application no administrator has trusted, before any login', { timeout: testTimeoutMs }, async () => {
        const strangerCertificates = new OPCUACertificateManager({
            rootFolder: path.join(dir, 'stranger-pki'),
            automaticallyAcceptUnknownCertificate: true,
        });
        // Its certificate, once rejected, stays rejected: the second attempt is refused too.
        let own;
        for (const attempt of ['first', 'second']) {
            const stranger = makeClient(strangerCertificates, 'stranger');
            let loggedIn = false;
            const connection = { endpointUrl: endpoint, userIdentity: userName('alice', 'alice-pass1') };
            // The secure channel is refused: no request, so no user name or password, goes out.
            await assert.rejects(stranger.withSessionAsync(connection, async (_session) => { loggedIn = true; }),
                (err) => refusalOf(err) === 'BadSecurityChecksFailed', `${attempt} attempt`);
            assert.equal(loggedIn, false, `${attempt} attempt`);
            own = fingerprintOf(stranger.certificateFile);
        }
        let name;
        await waitFor(() => (name = fileOf(rejectedFolder, own)) !== undefined, 'the stranger\'s certificate in rejected/');
        assert.equal(Object.keys(certificatesIn(rejectedFolder)).length, 1);
        await waitFor(() => server.output.stderr.includes(`client certificate rejected: ${path.join(rejectedFolder, name)};`),
            'the server\'s line about the stranger\'s certificate');
        assert.equal(fileOf(trustedFolder, own), undefined, 'the stranger\'s certificate in trusted/certs/');
        // The password was right: the trusted client logs in with it.
        const client = await connect();
        try {
            assert.equal(await login(client, 'alice', 'alice-pass1'), 'Good');
        } finally {
            await client.disconnect();
        }
    });

    it('refuses a renamed 32-letter user until its password is set again', { timeout: testTimeoutMs }, async () => {
        const client = await connect();
        assert.equal(await login(client, 'rita', 'rita-pass5'), 'Good');
        await tool(legacyConfig, '-r', 'rita', 'rhea');
        assert.equal(await login(client, 'rhea', 'rita-pass5'), 'BadUserAccessDenied');
        assert.equal(await login(client, 'rita', 'rita-pass5'), 'BadUserAccessDenied');
        await tool(legacyConfig, '-p', 'rhea', 'rhea-pass5');
        assert.equal(await login(client, 'rhea', 'rhea-pass5'), 'Good');
        assert.equal(await login(client, 'rhea', 'rita-pass5'), 'BadUserAccessDenied');
    });

    it('lets each role write what its roles allow, and every role read both variables', { timeout: testTimeoutMs }, async () => {
        const client = await connect();
        const cases = [
            // user, password, Setpoint, MaintenanceMode
            ['gus', 'gus-pass3', 'BadUserAccessDenied', 'BadUserAccessDenied'],
            ['gwen', 'gwen-pass9', 'BadUserAccessDenied', 'BadUserAccessDenied'],
            ['olga', 'olga-pass2', 'Good', 'BadUserAccessDenied'],
            ['otto', 'otto-pass8', 'Good', 'BadUserAccessDenied'],
            ['alice', 'alice-pass1', 'Good', 'Good'],
            ['ada', 'ada-pass7', 'Good', 'Good'],
        ];
        let value = 10;
        for (const [name, password, setpointStatus, maintenanceStatus] of cases) {
            const session = await client.createSession(userName(name, password));
            try {
                value += 1;
                const before = await read(session, setpoint);
                const mode = await read(session, maintenance);
                assert.equal(await write(session, setpoint, DataType.Double, value), setpointStatus, `${name} writes Setpoint`);
                assert.equal(await write(session, maintenance, DataType.Boolean, !mode), maintenanceStatus,
                    `${name} writes MaintenanceMode`);
                // A refused write leaves the value as it was.
                assert.equal(await read(session, setpoint), setpointStatus === 'Good' ? value : before, `${name} reads Setpoint`);
                assert.equal(await read(session, maintenance), maintenanceStatus === 'Good' ? !mode : mode,
                    `${name} reads MaintenanceMode`);
            } finally {
                await session.close();
            }
        }
    });

    it('sees the tool\'s changes at the next login, without a restart', { timeout: testTimeoutMs }, async () => {
        const client = await connect();
        const maintenanceWrite = async (session) => write(session, maintenance, DataType.Boolean, false);

        const asOperator = await client.createSession(userName('carl', 'carl-pass6'));
        assert.equal(await maintenanceWrite(asOperator), 'BadUserAccessDenied');

        await tool(legacyConfig, '-p', 'carl', 'carl-new-6');
        assert.equal(await login(client, 'carl', 'carl-pass6'), 'BadUserAccessDenied');
        assert.equal(await login(client, 'carl', 'carl-new-6'), 'Good');

        await tool(legacyConfig, '-a', 'carl', 'admin');
        const asAdmin = await client.createSession(userName('carl', 'carl-new-6'));
        assert.equal(await maintenanceWrite(asAdmin), 'Good');
        await asOperator.close();
        await asAdmin.close();

        await tool(legacyConfig, '-a', 'carl', 'guest');
        const asGuest = await client.createSession(userName('carl', 'carl-new-6'));
        assert.equal(await write(asGuest, setpoint, DataType.Double, 1), 'BadUserAccessDenied');
        await asGuest.close();

        await tool(legacyConfig, '-d', 'carl');
        assert.equal(await login(client, 'carl', 'carl-new-6'), 'BadUserAccessDenied');

        // An Argon2id value does not cover the user name: it keeps working under the new name.
        await tool(legacyConfig, '-r', 'arno', 'arne');
        assert.equal(await login(client, 'arno', 'arno-pass10'), 'BadUserAccessDenied');
        assert.equal(await login(client, 'arne', 'arno-pass10'), 'Good');
    });

    it('makes open sessions follow the tool\'s changes: another role\'s rights, a session closed for a user locked or deleted', { timeout: testTimeoutMs }, async (t) => {
        const client = await connect();
        const credentials = path.join(dir, 'users.ini');
        await tool(legacyConfig, '-c', 'vera', 'vera-pass13', 'admin');
        await tool(legacyConfig, '-c', 'walt', 'walt-pass14', 'operator');
        // A name with a control byte, as a hand edit may leave it (the tool
        // makes none); an Argon2id value does not cover the name.
        await tool(argon2Config, '-c', 'esc', 'esc-pass15', 'admin');
        const oddName = 'e\x1b[2Jsc';
        fs.writeFileSync(`${credentials}.new`, fs.readFileSync(credentials, 'latin1').replace('\r\nesc=', `\r\n${oddName}=`), 'latin1');
        fs.renameSync(`${credentials}.new`, credentials);

        const veraClient = await connect();
        const waltClient = await connect();
        const vera = await veraClient.createSession(userName('vera', 'vera-pass13'));
        const walt = await waltClient.createSession(userName('walt', 'walt-pass14'));
        const odd = await client.createSession(userName(oddName, 'esc-pass15'));
        const alice = await client.createSession(userName('alice', 'alice-pass1'));
        assert.equal(await write(vera, maintenance, DataType.Boolean, false), 'Good');
        assert.equal(await write(odd, maintenance, DataType.Boolean, false), 'Good');

        const logged = server.output.stderr.length;
        await tool(legacyConfig, '-a', 'vera', 'guest');
        await tool(legacyConfig, '-a', oddName, 'operator');
        t.diagnostic(`vera's session lost the admin's rights after ${await writeBecomes(vera, 'BadUserAccessDenied', 'vera')} ms`);
        await writeBecomes(odd, 'BadUserAccessDenied', 'the odd name');
        assert.equal(await read(vera, maintenance), false);
        assert.equal(await write(vera, setpoint, DataType.Double, 3), 'BadUserAccessDenied');
        assert.equal(await write(odd, setpoint, DataType.Double, 4), 'Good');

        await tool(legacyConfig, '-L', 'vera');
        await tool(legacyConfig, '-d', 'walt');
        t.diagnostic(`vera's session was closed after ${await closed(veraClient, vera, 'vera')} ms`);
        await closed(waltClient, walt, 'walt');
        // Sessions of other users stay as they were.
        assert.equal(await write(alice, maintenance, DataType.Boolean, false), 'Good');
        assert.equal(await read(odd, maintenance), false);
        const lines = server.output.stderr.slice(logged).split('\n').filter((line) => line.includes('session of user'));
        assert.deepEqual(lines.sort(), [
            'server.js: session of user \'e\\x1b[2Jsc\' now has the rights of role operator, not admin',
            'server.js: session of user \'vera\' closed: the user is disabled',
            'server.js: session of user \'vera\' now has the rights of role guest, not admin',
            'server.js: session of user \'walt\' closed: the user no longer has a role in the credentials file',
        ]);
        // A locked user's login is refused; unlocked, it logs in with its new role.
        assert.equal(await login(client, 'vera', 'vera-pass13'), 'BadUserAccessDenied');
        await tool(legacyConfig, '-U', 'vera');
        assert.equal(await login(client, 'vera', 'vera-pass13'), 'Good');
        await odd.close();
        await alice.close();
    });

    it('keeps the last good users while the file is not INI text, and says so in its log', { timeout: testTimeoutMs }, async () => {
        const client = await connect();
        const credentials = path.join(dir, 'users.ini');
        const good = fs.readFileSync(credentials);
        const replace = (content) => {
            fs.writeFileSync(`${credentials}.new`, content);
            fs.renameSync(`${credentials}.new`, credentials);
        };
        const logged = server.output.stderr.length;
        replace(Buffer.concat([good, Buffer.from('[ADMIN\r\n')]));
        try {
            // The check that finds the file broken logs from a worker thread.
            assert.equal(await login(client, 'alice', 'alice-pass1'), 'Good');
            assert.equal(await login(client, 'alice', 'alice-pass2'), 'BadUserAccessDenied');
            await waitFor(() => /^libvyropcuaauth: .*users\.ini/m.test(server.output.stderr.slice(logged)),
                'a line of the library about users.ini on the server\'s standard error');
        } finally {
            replace(good);
        }
        await tool(legacyConfig, '-c', 'hugo', 'hugo-pass12', 'guest');
        assert.equal(await login(client, 'hugo', 'hugo-pass12'), 'Good');
    });

    it('answers 200 concurrent logins right while the tool makes 20 changes', { timeout: testTimeoutMs }, async () => {
        // The logins use users that no change touches, so that each outcome is
        // known whatever the order; every login checks its role with a write.
        const stable = [
            ['alice', 'alice-pass1', 'Good'],
            ['olga', 'olga-pass2', 'BadUserAccessDenied'],
            ['gus', 'gus-pass3', 'BadUserAccessDenied'],
            ['ada', 'ada-pass7', 'Good'],
            ['otto', 'otto-pass8', 'BadUserAccessDenied'],
        ];
        const logins = 200;
        const loginClients = await Promise.all(Array.from({ length: 6 }, () => connect()));
        const wrong = [];
        let started = 0;
        let finished = 0;
        const progress = [];
        const finishedAtLeast = (count) => new Promise((resolve) => {
            if (finished >= count) resolve();
            else progress.push({ count, resolve });
        });
        const oneDone = () => {
            finished += 1;
            for (const waiter of progress.filter((w) => finished >= w.count)) {
                progress.splice(progress.indexOf(waiter), 1);
                waiter.resolve();
            }
        };

        const loginLoop = async (client) => {
            while (started < logins) {
                const index = started++;
                const [name, rightPassword, maintenanceStatus] = stable[index % stable.length];
                const right = index % 3 !== 0;
                const password = right ? rightPassword : `${rightPassword}x`;
                let outcome;
                try {
                    const session = await client.createSession(userName(name, password));
                    try {
                        outcome = `Good, MaintenanceMode ${await write(session, maintenance, DataType.Boolean, false)}`;
                    } finally {
                        await session.close();
                    }
                } catch (err) {
                    outcome = statusOf(err);
                }
                const expected = right ? `Good, MaintenanceMode ${maintenanceStatus}` : 'BadUserAccessDenied';
                if (outcome !== expected) wrong.push(`login ${index} of ${name}: ${outcome}, expected ${expected}`);
                oneDone();
            }
        };

        // Four users come and go, five changes each, spread over the logins.
        const changes = [];
        const changeChain = async (chain) => {
            const name = `churn${chain}`;
            const steps = [
                ['-c', name, `${name}-pass`, 'guest'],
                ['-p', name, `${name}-pass2`],
                ['-a', name, 'admin'],
                ['-r', name, `${name}x`],
                ['-d', `${name}x`],
            ];
            for (const [step, args] of steps.entries()) {
                await finishedAtLeast((step * 4 + chain) * 8);
                await tool(chain % 2 === 0 ? legacyConfig : argon2Config, ...args);
                changes.push(args[0]);
            }
        };

        await Promise.all([...loginClients.map(loginLoop), ...[0, 1, 2, 3].map(changeChain)]);
        assert.deepEqual(wrong, []);
        assert.equal(finished, logins);
        assert.equal(changes.length, 20);
        const listing = await tool(legacyConfig, '-l');
        assert.doesNotMatch(listing, /churn/);
    });

    it('goes on answering reads while an Argon2id login at the default limits is checked', { timeout: testTimeoutMs }, async (t) => {
        // Both sessions share one secure channel, whose messages the server
        // takes in order: a check that held up the server would hold up the
        // reads sent after the login until the login's answer had gone out.
        const client = await connect();
        const reader = await client.createSession(userName('alice', 'alice-pass1'));
        const switching = await client.createSession(userName('olga', 'olga-pass2'));
        try {
            let loginDone = false;
            let readsDuringLogin = 0;
            const reads = (async () => {
                while (!loginDone) {
                    await read(reader, setpoint);
                    if (!loginDone) readsDuringLogin += 1;
                }
            })();
            // Only an ActivateSession goes out: the login is almost all the check.
            const status = await client.changeSessionIdentity(switching, userName('sam', 'sam-pass11'));
            loginDone = true;
            await reads;
            assert.equal(status.name, 'Good');
            t.diagnostic(`${readsDuringLogin} reads were answered during the login`);
            assert.ok(readsDuringLogin >= 5, `${readsDuringLogin} reads were answered during the login`);
            // The session now has sam's role: an operator's.
            assert.equal(await write(switching, setpoint, DataType.Double, 5), 'Good');
            assert.equal(await write(switching, maintenance, DataType.Boolean, false), 'BadUserAccessDenied');
        } finally {
            await switching.close();
            await reader.close();
        }
    });

    it('answers each method of UserManagement as the access rules and the library\'s checks say, for admin, operator and guest', { timeout: testTimeoutMs }, async () => {
        for (const [name, role] of [['uma', 'admin'], ['umo', 'operator'], ['umg', 'guest'], ['umkeep', 'guest']]) {
            await tool(legacyConfig, '-c', name, `${name}-pass1`, role);
        }
        // Hand edits the tool refuses to make: a name in two sections, settings that do not read.
        const credentials = path.join(dir, 'users.ini');
        const good = fs.readFileSync(credentials, 'latin1');
        const edit = (content) => {
            fs.writeFileSync(`${credentials}.new`, content, 'latin1');
            fs.renameSync(`${credentials}.new`, credentials);
        };
        const value = 'OELMBMDJPAMNEILBJAIEEIGFGPKFHEKF';
        edit(good.replace('[OPERATOR]\r\n', `[OPERATOR]\r\numdup=${value}\r\n`)
            .replace('[GUEST]\r\n', `[GUEST]\r\numdup=${value}\r\numbad={Q}${value}\r\n`));
        const client = await connect();
        const sessions = {};
        for (const [who, name] of [['admin', 'uma'], ['operator', 'umo'], ['guest', 'umg'], ['keep', 'umkeep']]) {
            sessions[who] = await client.createSession(userName(name, `${name}-pass1`));
        }
        const logged = server.output.stderr.length;
        const cases = [
            // session, method, arguments, status
            ['operator', 'AddUser', ['umx1', 'umx1-pass1'], 'BadUserAccessDenied'],
            ['guest', 'AddUser', ['umx1', 'umx1-pass1'], 'BadUserAccessDenied'],
            ['operator', 'ModifyUser', ['umkeep', { description: 'x' }], 'BadUserAccessDenied'],
            ['guest', 'RemoveUser', ['umkeep'], 'BadUserAccessDenied'],
            ['operator', 'RemoveUser', ['umkeep'], 'BadUserAccessDenied'],
            ['admin', 'AddUser', ['umx1', 'umx1-pass1', 0, 'first'], 'Good'],
            ['admin', 'AddUser', ['umx1', 'umx1-pass2'], 'BadAlreadyExists'],
            ['admin', 'AddUser', ['alice', 'umx1-pass2'], 'BadAlreadyExists'], // in another section
            ['admin', 'AddUser', ['u', 'umx2-pass1'], 'BadInvalidArgument'], // 2: name too short
            ['admin', 'AddUser', ['um=x', 'umx2-pass1'], 'BadInvalidArgument'], // 8
            ['admin', 'AddUser', ['um\x1bx', 'umx2-pass1'], 'BadInvalidArgument'], // 8
            ['admin', 'AddUser', ['umx2', 'abcd'], 'BadInvalidArgument'], // 1
            ['admin', 'AddUser', ['umx2', 'umx2-pass1', MustChangePassword | NoChangeByUser], 'BadInvalidArgument'], // 16
            ['admin', 'AddUser', ['umx2', 'umx2-pass1', 0, 'tab\there'], 'BadInvalidArgument'], // 17
            ['admin', 'AddUser', ['umx2', 'umx2-pass1', 16], 'BadInvalidArgument'], // no such setting
            ['admin', 'ModifyUser', ['nobody', { description: 'x' }], 'BadNotFound'],
            ['admin', 'ModifyUser', ['umdup', { description: 'x' }], 'BadInvalidState'], // 13
            ['admin', 'RemoveUser', ['umdup'], 'BadInvalidState'], // 13
            ['admin', 'ModifyUser', ['umbad', { configuration: NoDelete }], 'BadInvalidState'], // 18
            ['admin', 'ModifyUser', ['umx1', { password: 'abc' }], 'BadInvalidArgument'], // 1
            ['admin', 'ModifyUser', ['umx1', { configuration: 0x80000000 }], 'BadInvalidArgument'],
            ['admin', 'ModifyUser', ['uma', { configuration: Disabled }], 'BadInvalidSelfReference'],
            ['admin', 'ModifyUser', ['uma', { description: 'the administrator' }], 'Good'],
            ['admin', 'ModifyUser', ['umx1', { password: 'umx1-pass3', description: 'second' }], 'Good'],
            ['admin', 'RemoveUser', ['nobody'], 'BadNotFound'],
            ['admin', 'RemoveUser', ['uma'], 'BadInvalidSelfReference'],
            ['admin', 'RemoveUser', ['umx1'], 'Good'],
            ['admin', 'RemoveUser', ['umx1'], 'BadNotFound'],
            ['admin', 'ModifyUser', ['umkeep', { configuration: NoChangeByUser }], 'Good'],
            ['guest', 'ChangePassword', ['umg-wrong', 'umg-pass2'], 'BadUserAccessDenied'], // 9
            ['guest', 'ChangePassword', ['umg-pass1', 'umg-pass1'], 'BadInvalidArgument'], // 12
            ['guest', 'ChangePassword', ['umg-pass1', 'abc'], 'BadInvalidArgument'], // 1
            ['guest', 'ChangePassword', ['umg-pass1', 'umg-pass2'], 'Good'],
            ['operator', 'ChangePassword', ['umo-pass1', 'umo-pass2'], 'Good'],
            ['admin', 'ChangePassword', ['uma-pass1', 'uma-pass2'], 'Good'],
            ['keep', 'ChangePassword', ['umkeep-pass1', 'umkeep-pass2'], 'BadNotSupported'], // 15
        ];
        for (const [who, method, args, expected] of cases) {
            assert.equal(await callMethod(sessions[who], method, ...args), expected,
                `${method}(${JSON.stringify(args)}) by the ${who}`);
        }
        for (const [who, expected] of [['admin', 'Good'], ['operator', 'BadUserAccessDenied'], ['guest', 'BadUserAccessDenied']]) {
            assert.equal((await readUsers(sessions[who])).status, expected, `Users read by the ${who}`);
        }
        // The acting user's state of the moment decides, whether or not the
        // poll has taken the session's roles already.
        await tool(legacyConfig, '-a', 'uma', 'guest');
        assert.equal(await callMethod(sessions.admin, 'AddUser', 'umx4', 'umx4-pass1'), 'BadUserAccessDenied');
        await tool(legacyConfig, '-a', 'uma', 'admin');
        for (const session of Object.values(sessions)) await session.close();
        const edited = fs.readFileSync(credentials, 'latin1');
        assert.match(edited, /\r\numdup=.*\r\numdup=.*\r\numbad=\{Q\}/s);
        edit(edited.replace(/umdup=[^\r]*\r\n/g, '').replace(/umbad=[^\r]*\r\n/, ''));

        // One line for each call, with no password in any.
        const output = server.output.stderr.slice(logged);
        const lines = output.split('\n').filter((line) => /^server\.js: (AddUser|ModifyUser|RemoveUser|ChangePassword) by /.test(line));
        assert.equal(lines.length, cases.length + 1, output);
        assert.ok(lines.includes('server.js: AddUser by user \'umo\' of user \'umx1\': BadUserAccessDenied'), output);
        assert.ok(lines.includes('server.js: RemoveUser by user \'uma\' of user \'umx1\': Good'), output);
        assert.ok(lines.some((line) => line.startsWith(
            'server.js: AddUser by user \'uma\' of user \'um\\x1bx\': BadInvalidArgument (8: Username cannot contain')), output);
        assert.ok(lines.includes('server.js: ChangePassword by user \'umg\' of user \'umg\': BadUserAccessDenied (9: Wrong user name or password.)'), output);
        for (const [, , args] of cases) {
            for (const arg of args) {
                if (typeof arg === 'string' && arg.includes('-pass')) assert.ok(!output.includes(arg), `${arg} printed`);
            }
        }
        // The changes are in the file: the new passwords log in, the removed user is gone.
        for (const [name, password] of [['umg', 'umg-pass2'], ['umo', 'umo-pass2'], ['uma', 'uma-pass2'], ['umkeep', 'umkeep-pass1']]) {
            assert.equal(await login(client, name, password), 'Good', `login of ${name}`);
        }
        assert.doesNotMatch(await tool(legacyConfig, '-l'), /^umx1\s/m);
    });

    // Needs the library's refusal to remove a user with NoDelete (result
    // code 14, VYR_AUTH_NO_DELETE), which another change of the library
    // brings: until it has landed, the removal succeeds and this test fails
    // at its first RemoveUser, for that reason alone.
    it('refuses RemoveUser of a user with NoDelete until the setting is cleared', { timeout: testTimeoutMs }, async () => {
        await tool(legacyConfig, '-c', 'umf', 'umf-pass1', 'admin');
        await tool(legacyConfig, '-c', 'umnd', 'umnd-pass1', 'guest');
        const client = await connect();
        const admin = await client.createSession(userName('umf', 'umf-pass1'));
        try {
            assert.equal(await callMethod(admin, 'ModifyUser', 'umnd', { configuration: NoDelete }), 'Good');
            assert.equal(await callMethod(admin, 'RemoveUser', 'umnd'), 'BadNotSupported');
            assert.match(await tool(legacyConfig, '-l'), /^umnd\s+guest$/m);
            assert.equal(await callMethod(admin, 'ModifyUser', 'umnd', { configuration: 0 }), 'Good');
            assert.equal(await callMethod(admin, 'RemoveUser', 'umnd'), 'Good');
            assert.doesNotMatch(await tool(legacyConfig, '-l'), /^umnd\s/m);
        } finally {
            await admin.close();
        }
    });

    it('lists in Users what the tool and the methods change, and a user added over OPC UA logs in and is in the tool\'s listing', { timeout: testTimeoutMs }, async (t) => {
        await tool(legacyConfig, '-c', 'umb', 'umb-pass1', 'admin');
        const client = await connect();
        const admin = await client.createSession(userName('umb', 'umb-pass1'));
        assert.equal(await callMethod(admin, 'AddUser', 'umnew', 'umnew-pass1', 0, 'Added over OPC UA'), 'Good');
        // The role of --new-user-role: guest by default.
        assert.match(await tool(legacyConfig, '-l'), /^umnew\s+guest$/m);
        const newcomer = await client.createSession(userName('umnew', 'umnew-pass1'));
        assert.equal(await readStatus(newcomer, setpoint), 'Good');
        assert.equal(await write(newcomer, setpoint, DataType.Double, 7), 'BadUserAccessDenied');
        await newcomer.close();

        const entry = (users, name) => users.find((user) => user.userName === name);
        const { status, users } = await readUsers(admin);
        assert.equal(status, 'Good');
        assert.deepEqual(entry(users, 'umnew'), { userName: 'umnew', userConfiguration: 0, description: 'Added over OPC UA' });
        assert.deepEqual(entry(users, 'umb'), { userName: 'umb', userConfiguration: 0, description: '' });
        assert.equal(users.length, (await tool(legacyConfig, '-l')).trim().split('\n').length - 2);
        t.diagnostic(`Users: ${JSON.stringify(users.filter((user) => user.userName.startsWith('um')))}`);

        // The tool's changes reach Users with the next poll.
        await tool(legacyConfig, '-c', 'umtool', 'umtool-pass1', 'operator');
        await tool(legacyConfig, '-L', 'umnew');
        const usersSay = async () => {
            const now = (await readUsers(admin)).users;
            return JSON.stringify([entry(now, 'umtool'), entry(now, 'umnew')?.userConfiguration]);
        };
        await becomes(usersSay, JSON.stringify([{ userName: 'umtool', userConfiguration: 0, description: '' }, Disabled]),
            'Users after the tool\'s -c and -L');
        await tool(legacyConfig, '-d', 'umtool');
        await becomes(async () => entry((await readUsers(admin)).users, 'umtool'), undefined, 'Users after the tool\'s -d');
        await admin.close();
    });

    it('lets a user who must change its password log in with the rights of Anonymous only, until its ChangePassword', { timeout: testTimeoutMs }, async (t) => {
        await tool(legacyConfig, '-c', 'umc', 'umc-pass1', 'admin');
        await tool(legacyConfig, '-c', 'umop', 'umop-pass1', 'operator');
        await tool(legacyConfig, '-c', 'umflag', 'umflag-pass1', 'operator');
        const client = await connect();
        const admin = await client.createSession(userName('umc', 'umc-pass1'));
        assert.equal(await callMethod(admin, 'AddUser', 'umfirst', 'umfirst-pass1', MustChangePassword), 'Good');

        // Another server's check through the library refuses the user; the
        // check that knows the duty gives the role to come.
        const library = openLibrary(legacyConfig);
        try {
            assert.equal(library.verify('umfirst', 'umfirst-pass1'), -1);
            assert.deepEqual(library.checkLogin('umfirst', 'umfirst-pass1'), { role: 2, mustChange: 1 });
            assert.deepEqual(library.checkLogin('umfirst', 'umfirst-pass2'), { role: -1, mustChange: 0 });
        } finally {
            library.close();
        }
        await assert.rejects(tool(legacyConfig, '-v', 'umfirst', 'umfirst-pass1'), /Wrong user name or password\. \(9\)/);

        const logged = server.output.stderr.length;
        const first = await client.createSession(userName('umfirst', 'umfirst-pass1'));
        // Anonymous only: not even a guest's read of the plant's variables,
        // but the password's rules and ChangePassword.
        assert.equal(await readStatus(first, setpoint), 'BadUserAccessDenied');
        assert.equal(await readStatus(first, 'ns=0;i=24302'), 'Good');
        assert.equal(await callMethod(first, 'AddUser', 'umx3', 'umx3-pass1'), 'BadUserAccessDenied');
        assert.equal(await callMethod(first, 'ChangePassword', 'umfirst-pass0', 'umfirst-pass2'), 'BadUserAccessDenied');
        assert.equal(await callMethod(first, 'ChangePassword', 'umfirst-pass1', 'umfirst-pass2'), 'Good');
        // The role applies at once, in the same session.
        assert.equal(await readStatus(first, setpoint), 'Good');
        assert.equal(await write(first, setpoint, DataType.Double, 8), 'BadUserAccessDenied'); // a guest's
        await first.close();
        assert.match(await tool(legacyConfig, '-v', 'umfirst', 'umfirst-pass2'), /^guest$/m);
        assert.ok(server.output.stderr.slice(logged).includes(
            'server.js: session of user \'umfirst\' has only the rights of role Anonymous: the user must change its password\n'));
        assert.ok(server.output.stderr.slice(logged).includes(
            'server.js: ChangePassword by user \'umfirst\' of user \'umfirst\': Good (the session has the rights of role guest now)\n'));

        // Open sessions follow the duty, set by a method or by the tool.
        const viaMethod = await client.createSession(userName('umop', 'umop-pass1'));
        const viaFlag = await client.createSession(userName('umflag', 'umflag-pass1'));
        assert.equal(await write(viaMethod, setpoint, DataType.Double, 9), 'Good');
        assert.equal(await write(viaFlag, setpoint, DataType.Double, 9), 'Good');
        assert.equal(await callMethod(admin, 'ModifyUser', 'umop', { configuration: MustChangePassword }), 'Good');
        await tool(legacyConfig, '-s', 'umflag', 'must-change-password');
        t.diagnostic(`umop's session had Anonymous's rights only after ${await becomes(() => readStatus(viaMethod, setpoint), 'BadUserAccessDenied', 'umop')} ms`);
        t.diagnostic(`umflag's session had Anonymous's rights only after ${await becomes(() => readStatus(viaFlag, setpoint), 'BadUserAccessDenied', 'umflag')} ms`);
        for (const [session, name] of [[viaMethod, 'umop'], [viaFlag, 'umflag']]) {
            assert.equal(await callMethod(session, 'ChangePassword', `${name}-pass1`, `${name}-pass2`), 'Good', name);
            assert.equal(await write(session, setpoint, DataType.Double, 10), 'Good', name);
            await session.close();
        }
        await admin.close();
    });

    it('closes within seconds the open sessions of a user disabled or removed by a method, or locked by the tool', { timeout: testTimeoutMs }, async (t) => {
        await tool(legacyConfig, '-c', 'umd', 'umd-pass1', 'admin');
        const users = ['umv1', 'umv2', 'umv3'];
        for (const name of users) await tool(legacyConfig, '-c', name, `${name}-pass1`, 'operator');
        const adminClient = await connect();
        const admin = await adminClient.createSession(userName('umd', 'umd-pass1'));
        const victims = {};
        for (const name of users) {
            const client = await connect();
            victims[name] = { client, session: await client.createSession(userName(name, `${name}-pass1`)) };
        }
        const logged = server.output.stderr.length;
        assert.equal(await callMethod(admin, 'ModifyUser', 'umv1', { configuration: Disabled }), 'Good');
        assert.equal(await callMethod(admin, 'RemoveUser', 'umv2'), 'Good');
        await tool(legacyConfig, '-L', 'umv3');
        for (const name of users) {
            t.diagnostic(`${name}'s session was closed after ${await closed(victims[name].client, victims[name].session, name)} ms`);
        }
        assert.equal(await write(admin, maintenance, DataType.Boolean, false), 'Good');
        const lines = server.output.stderr.slice(logged).split('\n').filter((line) => line.includes('session of user'));
        assert.deepEqual(lines.sort(), [
            'server.js: session of user \'umv1\' closed: the user is disabled',
            'server.js: session of user \'umv2\' closed: the user no longer has a role in the credentials file',
            'server.js: session of user \'umv3\' closed: the user is disabled',
        ]);
        await admin.close();
    });

    it('loses no user while an administrator adds users with the tool and another over OPC UA', { timeout: testTimeoutMs }, async () => {
        await tool(legacyConfig, '-c', 'ume', 'ume-pass1', 'admin');
        const client = await connect();
        const admin = await client.createSession(userName('ume', 'ume-pass1'));
        const count = 15;
        const byTool = Array.from({ length: count }, (_, i) => `umt${i}`);
        const byMethod = Array.from({ length: count }, (_, i) => `umm${i}`);
        await Promise.all([
            (async () => {
                for (const name of byTool) await tool(legacyConfig, '-c', name, `${name}-pass1`, 'guest');
            })(),
            (async () => {
                for (const name of byMethod) assert.equal(await callMethod(admin, 'AddUser', name, `${name}-pass1`), 'Good', name);
            })(),
        ]);
        const listing = await tool(legacyConfig, '-l');
        for (const name of [...byTool, ...byMethod]) assert.match(listing, new RegExp(`^${name}\\s+guest$`, 'm'), name);
        // Users follows the tool's last change with the next poll.
        const missing = async () => {
            const listed = (await readUsers(admin)).users.map((user) => user.userName);
            return [...byTool, ...byMethod].filter((name) => !listed.includes(name)).join(' ');
        };
        await becomes(missing, '', 'every user in Users');
        await admin.close();
    });

    it('gives a user added over OPC UA the role of --new-user-role', { timeout: testTimeoutMs }, async () => {
        // A second server on the same configuration, whose certificate store
        // trusts the test client from the start.
        const pki = path.join(dir, 'operator-pki');
        const probe = await connect();
        fs.mkdirSync(path.join(pki, 'server', 'trusted', 'certs'), { recursive: true });
        fs.copyFileSync(probe.certificateFile, path.join(pki, 'server', 'trusted', 'certs', 'test-client.pem'));
        await probe.disconnect();
        // Its configuration also sets the system's quality rules for passwords.
        const qualityConfig = writeConfig(dir, 'quality.ini', ['PASSWORD_ENCODING=LEGACY', 'PASSWORD_QUALITY=PWQUALITY']);
        const second = startServer(['--config', qualityConfig, '--port', String(await freePort()), '--pki', pki,
            '--library', libraryPath, '--new-user-role', 'operator']);
        try {
            const client = makeClient();
            await client.connect(await second.ready);
            await tool(legacyConfig, '-c', 'umr', 'umr-pass1', 'admin');
            const admin = await client.createSession(userName('umr', 'umr-pass1'));
            const logged = second.output.stderr.length;
            assert.equal(await callMethod(admin, 'AddUser', 'umrop', 'aaaaaaaa'), 'BadInvalidArgument'); // 11
            assert.ok(second.output.stderr.slice(logged).includes(
                'server.js: AddUser by user \'umr\' of user \'umrop\': BadInvalidArgument ' +
                '(11: Password does not meet the quality rules.)\n'), second.output.stderr);
            assert.equal(await callMethod(admin, 'AddUser', 'umrop', 'Tq7#vL2!xR9w'), 'Good');
            await admin.close();
            assert.match(await tool(legacyConfig, '-l'), /^umrop\s+operator$/m);
            const added = await client.createSession(userName('umrop', 'Tq7#vL2!xR9w'));
            assert.equal(await write(added, setpoint, DataType.Double, 11), 'Good');
            await added.close();
            await client.disconnect();
        } finally {
            second.child.kill('SIGTERM');
            assert.deepEqual(await second.exited, { code: 0, signal: null }, second.output.stderr);
        }
    });

    it('ends with status 0 on SIGTERM, with a session open and a login under way', { timeout: testTimeoutMs }, async () => {
        const client = await connect();
        const session = await client.createSession(userName('alice', 'alice-pass1'));
        await read(session, maintenance);
        // Whether the check is still running when the signal comes or not, the end is the same.
        const login = client.changeSessionIdentity(session, userName('sam', 'sam-pass11')).catch(() => {});
        server.child.kill('SIGTERM');
        assert.deepEqual(await server.exited, { code: 0, signal: null }, server.output.stderr);
        await login;
    });
});

describe('example OPC UA server holding off a client application that keeps failing', () => {
    let dir;
    let server;
    let endpoint;
    let guesser;
    let colleague;
    const clients = [];

    // A client application of its own: its certificate, with its
    // ApplicationUri, made now and trusted by the server from its start.
    async function application(name) {
        const options = await trustedClientOptions(dir, path.join(dir, 'server-pki'), name);
        return {
            uri: options.applicationUri,
            connect: async (endpoint) => {
                const client = OPCUAClient.create(options);
                clients.push(client);
                await client.connect(endpoint);
                return client;
            },
        };
    }

    before(async () => {
        assert.ok(toolPath && libraryPath, 'VYR_TOOL and VYR_LIBRARY must name the tool and the shared library');
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vyr-opcua-e2e-'));
        fs.writeFileSync(path.join(dir, 'users.ini'), '');
        // A lockout far longer than the tests take on the busiest machine, so
        // that it holds for each login after the third failure.
        const config = writeConfig(dir, 'server.ini',
            ['PASSWORD_ENCODING=LEGACY', 'LOGIN_FAILURE_LIMIT=3', 'LOGIN_LOCKOUT_SECONDS=3600']);
        await tool(config, '-c', 'alice', 'alice-pass1', 'admin');
        await tool(config, '-c', 'mona', 'mona-pass1', 'guest');
        await tool(config, '-s', 'mona', 'must-change-password');
        guesser = await application('guesser');
        colleague = await application('colleague');
        server = startServer(['--config', config, '--port', String(await freePort()), '--pki',
            path.join(dir, 'server-pki'), '--library', libraryPath, '--max-sessions', '2']);
        endpoint = await server.ready;
    });

    afterEach(() => disconnectAll(clients));
    after(() => endSuite(clients, server, dir));

    it('refuses a client after LOGIN_FAILURE_LIMIT failures as a wrong password is refused, lets another in, and logs each refusal', { timeout: testTimeoutMs }, async () => {
        // Three failures, each answered as a wrong password is; then the
        // right password from the same application, on this channel and on
        // a new one, is refused with the same status.
        const client = await guesser.connect(endpoint);
        const wrong = await login(client, 'alice', 'alice-pass2');
        assert.equal(wrong, 'BadUserAccessDenied');
        const guesses = [
            ['eve\x1b[2J\x9b', 'eve-pass1', wrong],
            ['nul\x00name', 'nul-pass1', wrong],
            ['alice', 'alice-pass1', wrong],
        ];
        for (const [name, password, expected] of guesses) {
            assert.equal(await login(client, name, password), expected, `login of ${JSON.stringify(name)}`);
        }
        const again = await guesser.connect(endpoint);
        assert.equal(await login(again, 'alice', 'alice-pass1'), wrong, 'on a second channel');
        // Another application logs in at once, and so does a user who must
        // change its password, with the rights of Anonymous only.
        const other = await colleague.connect(endpoint);
        assert.equal(await login(other, 'alice', 'alice-pass1'), 'Good');
        assert.equal(await login(other, 'mona', 'mona-pass1'), 'Good');

        const lines = server.output.stderr.split('\n').filter((line) => line.startsWith('server.js: login '));
        const from = (app) => `from client '${app.uri}'`;
        assert.deepEqual(lines, [
            `server.js: login refused (wrong-login): user 'alice' ${from(guesser)}`,
            `server.js: login refused (wrong-login): user 'eve\\x1b[2J\\x9b' ${from(guesser)}`,
            `server.js: login refused (malformed): user 'nul\\x00name' ${from(guesser)}`,
            `server.js: login refused (client-locked-out): user 'alice' ${from(guesser)}`,
            `server.js: login refused (client-locked-out): user 'alice' ${from(guesser)}`,
            `server.js: login limited (must-change-password): user 'mona' ${from(colleague)}`,
        ], server.output.stderr);
        for (const password of ['alice-pass', 'eve-pass1', 'nul-pass1', 'mona-pass1']) {
            assert.ok(!server.output.stderr.includes(password), `${password} in the server's standard error`);
        }
        assert.doesNotMatch(server.output.stderr, /login_refused/);
    });

    it('holds no more sessions at once than --max-sessions', { timeout: testTimeoutMs }, async () => {
        const client = await colleague.connect(endpoint);
        const open = [];
        for (let i = 0; i < 2; i += 1) open.push(await client.createSession(userName('alice', 'alice-pass1')));
        await assert.rejects(client.createSession(userName('alice', 'alice-pass1')), /BadTooManySessions/);
        await open.pop().close();
        assert.equal(await login(client, 'alice', 'alice-pass1'), 'Good');
        await open.pop().close();
    });
});

describe('example OPC UA server started with a wrong option', () => {
    const cases = [
        ['--new-user-role', 'root\x1b', 'server.js: --new-user-role wants admin, operator or guest, not \'root\\x1b\'\n'],
        ['--max-sessions', '0', 'server.js: --max-sessions wants a number from 1 to 10000, not \'0\'\n'],
        ['--max-connections', '1e3', 'server.js: --max-connections wants a number from 1 to 10000, not \'1e3\'\n'],
    ];
    for (const [option, value, message] of cases) {
        it(`exits with status 2 and says what ${option} wants`, { timeout: testTimeoutMs }, async () => {
            const server = startServer(['--config', 'server.ini', option, value]);
            await assert.rejects(server.ready, /before it was ready/);
            assert.deepEqual(await server.exited, { code: 2, signal: null });
            assert.equal(server.output.stderr, message);
        });
    }
});

describe('example OPC UA server with credentials it cannot open', () => {
    let dir;
    before(() => {
        assert.ok(libraryPath, 'VYR_LIBRARY must name the shared library');
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vyr-opcua-e2e-'));
    });
    after(() => fs.rmSync(dir, { recursive: true, force: true }));

    const cases = [
        ['a missing credentials file', ['PASSWORD_ENCODING=LEGACY'], false, /Credentials file cannot be loaded\. \(21\)/],
        ['an unknown encoding', ['PASSWORD_ENCODING=SHA1'], true, /Configuration file cannot be used\. \(20\)/],
    ];
    for (const [what, auth, withCredentials, message] of cases) {
        it(`exits with status 1 and says why for ${what}`, { timeout: testTimeoutMs }, async () => {
            const caseDir = fs.mkdtempSync(path.join(dir, 'case-'));
            if (withCredentials) fs.writeFileSync(path.join(caseDir, 'users.ini'), '');
            const config = writeConfig(caseDir, 'server.ini', auth);
            const server = startServer(['--config', config, '--port', String(await freePort()), '--library', libraryPath]);
            try {
                await assert.rejects(server.ready, /before it was ready/);
            } finally {
                server.child.kill('SIGKILL');
            }
            assert.deepEqual(await server.exited, { code: 1, signal: null });
            assert.match(server.output.stderr, message);
            assert.equal(fs.existsSync(path.join(caseDir, 'opcua-pki')), false, 'no certificates made');
        });
    }
});
