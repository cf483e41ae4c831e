// What a session's activation costs through the example server, against the
// login check inside it: node-opcua's client opens sessions one after the
// other (CreateSession and ActivateSession over SignAndEncrypt) for a user of
// each form, and the same check is timed through the C interface in this
// process. The difference is what the OPC UA stack adds to a login.
//
//     node bench/session-activation.js <VyrOpcUaAuth> <libvyropcuaauth.so.1> [sessions]
//
// Prints the medians and quartiles in milliseconds. A benchmark, not a test:
// run it on a quiet machine.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const koffi = require('koffi');
const { OPCUAClient, OPCUACertificateManager, MessageSecurityMode, SecurityPolicy, UserTokenType } = require('node-opcua');

const [toolPath, libraryPath, countText] = process.argv.slice(2);
if (!toolPath || !libraryPath) {
    console.error('usage: node bench/session-activation.js <VyrOpcUaAuth> <libvyropcuaauth.so.1> [sessions]');
    process.exit(2);
}
const sessions = Number(countText ?? 40);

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

async function main() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vyr-opcua-bench-'));
    try {
        const config = (name, lines) => {
            const file = path.join(dir, name);
            fs.writeFileSync(file, ['[APPLICATION]', 'USE_RELATIVE_PATH=YES', '[AUTH]', 'CREDENTIALS_INI_PATH=users.ini',
                ...lines, ''].join('\n'));
            return file;
        };
        fs.writeFileSync(path.join(dir, 'users.ini'), '');
        const legacy = config('server.ini', []);
        const argon2id = config('argon2id.ini', ['PASSWORD_ENCODING=ARGON2ID']);
        execFileSync(toolPath, [legacy, '-c', 'lena', 'lena-pass1', 'operator']);
        execFileSync(toolPath, [argon2id, '-c', 'ada', 'ada-pass2', 'operator']);
        const users = [
            { form: '32 letters', name: 'lena', password: 'lena-pass1' },
            { form: 'Argon2id, 2 passes over 64 MiB', name: 'ada', password: 'ada-pass2' },
        ];

        // The client's certificate, trusted by the server ahead of its first
        // connection; the client takes the server's as it comes.
        const certificates = new OPCUACertificateManager({
            rootFolder: path.join(dir, 'client-pki'),
            automaticallyAcceptUnknownCertificate: true,
        });
        await certificates.initialize();
        const certificateFile = path.join(certificates.rootDir, 'own/certs/client_certificate.pem');
        const clientOptions = {
            applicationName: 'VyrOpcUaAuth session benchmark',
            applicationUri: 'urn:localhost:VyrOpcUaAuth:session-benchmark',
            clientCertificateManager: certificates,
            certificateFile,
            securityMode: MessageSecurityMode.SignAndEncrypt,
            securityPolicy: SecurityPolicy.Basic256Sha256,
            endpointMustExist: false,
            connectionStrategy: { maxRetry: 0 },
            keepSessionAlive: false,
        };
        const client = OPCUAClient.create(clientOptions);
        await client.createDefaultCertificate();
        const pki = path.join(dir, 'server-pki');
        fs.mkdirSync(path.join(pki, 'server', 'trusted', 'certs'), { recursive: true });
        fs.copyFileSync(certificateFile, path.join(pki, 'server', 'trusted', 'certs', 'benchmark-client.pem'));

        const port = await freePort();
        const server = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--config', legacy, '--port',
            String(port), '--pki', pki, '--library', libraryPath], { stdio: ['ignore', 'pipe', 'inherit'] });
        const endpoint = await new Promise((resolve, reject) => {
            readline.createInterface({ input: server.stdout }).on('line', (line) => {
                const match = /^ready (opc\.tcp:\/\/\S+)$/.exec(line);
                if (match) resolve(match[1]);
            });
            server.once('exit', (code) => reject(new Error(`server.js ended with status ${code}`)));
        });
        await client.connect(endpoint);

        // The check alone, through the same library in this process.
        const library = koffi.load(libraryPath);
        const open = library.func('int vyr_auth_open(const char *path, _Out_ void **store)');
        const verify = library.func('int vyr_auth_verify(void *store, const uint8_t *user, size_t userLength, ' +
            'const uint8_t *password, size_t passwordLength)');
        const close = library.func('void vyr_auth_close(void *store)');
        const handle = [null];
        if (open(legacy, handle) !== 0) throw new Error('vyr_auth_open failed');

        console.log(`${sessions} sessions a user, one after the other; milliseconds, median (quartiles)`);
        console.log('| stored form | session activation | login check | the stack adds |');
        console.log('|---|---|---|---|');
        for (const user of users) {
            const name = Buffer.from(user.name);
            const password = Buffer.from(user.password);
            const activation = [];
            const check = [];
            for (let i = 0; i < sessions; i += 1) {
                const started = process.hrtime.bigint();
                const session = await client.createSession({ type: UserTokenType.UserName, userName: user.name,
                    password: user.password });
                activation.push(Number(process.hrtime.bigint() - started) / 1e6);
                await session.close();
                const checkStarted = process.hrtime.bigint();
                if (verify(handle[0], name, name.length, password, password.length) < 0) throw new Error('refused');
                check.push(Number(process.hrtime.bigint() - checkStarted) / 1e6);
            }
            const a = quartiles(activation);
            const c = quartiles(check);
            const show = (q) => `${q.median.toFixed(2)} (${q.q1.toFixed(2)}-${q.q3.toFixed(2)})`;
            console.log(`| ${user.form} | ${show(a)} | ${show(c)} | ${(a.median - c.median).toFixed(2)} |`);
        }
        close(handle[0]);
        await client.disconnect();
        server.kill('SIGTERM');
        await new Promise((resolve) => server.once('exit', resolve));
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
