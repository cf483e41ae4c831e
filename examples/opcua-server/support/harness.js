// What the tests and the benchmarks of the example server share: a working
// directory with a server configuration per stored form, a client
// application trusted ahead of its first connection, and server.js started
// on a free port.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { OPCUAClient, OPCUACertificateManager, MessageSecurityMode, SecurityPolicy } = require('node-opcua');

function quartiles(samples) {
    const sorted = [...samples].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { q1: at(0.25), median: at(0.5), q3: at(0.75) };
}

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// Runs body(dir) with a new temporary directory, removed afterwards.
async function inTemporaryDirectory(body) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vyr-opcua-'));
    try {
        return await body(dir);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// A server configuration in dir whose credentials are dir/users.ini, with
// these lines added to [AUTH]; its path.
function writeConfig(dir, name, lines) {
    const file = path.join(dir, name);
    if (!fs.existsSync(path.join(dir, 'users.ini'))) fs.writeFileSync(path.join(dir, 'users.ini'), '');
    fs.writeFileSync(file, ['[APPLICATION]', 'USE_RELATIVE_PATH=YES', '[AUTH]', 'CREDENTIALS_INI_PATH=users.ini',
        ...lines, ''].join('\n'));
    return file;
}

// The options of node-opcua's client for a client application whose
// certificate is made now and trusted by the server whose store is `pki`;
// the client takes the server's certificate as it comes.
async function trustedClientOptions(dir, pki, name) {
    const certificates = new OPCUACertificateManager({
        rootFolder: path.join(dir, `${name}-pki`),
        automaticallyAcceptUnknownCertificate: true,
    });
    await certificates.initialize();
    const options = {
        applicationName: `VyrOpcUaAuth ${name}`,
        applicationUri: `urn:localhost:VyrOpcUaAuth:${name}`,
        clientCertificateManager: certificates,
        certificateFile: path.join(certificates.rootDir, 'own', 'certs', 'client_certificate.pem'),
        securityMode: MessageSecurityMode.SignAndEncrypt,
        securityPolicy: SecurityPolicy.Basic256Sha256,
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 0 },
        keepSessionAlive: false,
    };
    await OPCUAClient.create(options).createDefaultCertificate();
    const trusted = path.join(pki, 'server', 'trusted', 'certs');
    fs.mkdirSync(trusted, { recursive: true });
    fs.copyFileSync(options.certificateFile, path.join(trusted, `${name}.pem`));
    return options;
}

// Starts server.js with these arguments, its standard error passed on;
// resolves to { endpoint, stop } once it is ready, stop() resolving once it
// has ended.
async function startServer(args) {
    const server = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), ...args],
        { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => server.once('exit', resolve));
    const endpoint = await new Promise((resolve, reject) => {
        readline.createInterface({ input: server.stdout }).on('line', (line) => {
            const match = /^ready (opc\.tcp:\/\/\S+)$/.exec(line);
            if (match) resolve(match[1]);
        });
        exited.then((code) => reject(new Error(`server.js ended with status ${code}`)));
    });
    return {
        endpoint,
        stop: () => {
            server.kill('SIGTERM');
            return exited;
        },
    };
}

module.exports = { quartiles, freePort, inTemporaryDirectory, writeConfig, trustedClientOptions, startServer };
