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
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const koffi = require('koffi');
const { OPCUAClient, UserTokenType } = require('node-opcua');
const { quartiles, freePort, inTemporaryDirectory, writeConfig, trustedClientOptions, startServer } =
    require('../support/harness');

const [toolPath, libraryPath, countText] = process.argv.slice(2);
if (!toolPath || !libraryPath) {
    console.error('usage: node bench/session-activation.js <VyrOpcUaAuth> <libvyropcuaauth.so.1> [sessions]');
    process.exit(2);
}
const sessions = Number(countText ?? 40);

async function main() {
    await inTemporaryDirectory(async (dir) => {
        const legacy = writeConfig(dir, 'server.ini', []);
        const argon2id = writeConfig(dir, 'argon2id.ini', ['PASSWORD_ENCODING=ARGON2ID']);
        execFileSync(toolPath, [legacy, '-c', 'lena', 'lena-pass1', 'operator']);
        execFileSync(toolPath, [argon2id, '-c', 'ada', 'ada-pass2', 'operator']);
        const users = [
            { form: '32 letters', name: 'lena', password: 'lena-pass1' },
            { form: 'Argon2id, 2 passes over 64 MiB', name: 'ada', password: 'ada-pass2' },
        ];

        const pki = path.join(dir, 'server-pki');
        const client = OPCUAClient.create(await trustedClientOptions(dir, pki, 'session-benchmark'));
        const server = await startServer(['--config', legacy, '--port', String(await freePort()), '--pki', pki,
            '--library', libraryPath]);
        await client.connect(server.endpoint);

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
        await server.stop();
    });
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
