// How many logins a second the example server answers when 1, 8 and 64
// client applications log in at once: each client has its own secure
// channel (SignAndEncrypt) and opens and closes sessions (CreateSession,
// ActivateSession with the right password, CloseSession) one after the
// other for `seconds`, for a user of each stored form. The server runs with
// its limits raised for 64 clients and the library's default
// ARGON2ID_MAX_PARALLEL (the number of processors).
//
//     node bench/logins-per-second.js <VyrOpcUaAuth> <libvyropcuaauth.so.1> [seconds]
//
// Prints, for each form and number of clients, the logins let in a second,
// the median time of one (and its quartiles), and the logins refused: with
// the right password a refusal is the library's busy one (more Argon2id
// checks waiting than it lets wait), which the client sees as a wrong
// password. A benchmark, not a test: run it on a quiet machine.
'use strict';
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { OPCUAClient, UserTokenType } = require('node-opcua');
const { quartiles, freePort, inTemporaryDirectory, writeConfig, trustedClientOptions, startServer } =
    require('../support/harness');

const [toolPath, libraryPath, secondsText] = process.argv.slice(2);
if (!toolPath || !libraryPath) {
    console.error('usage: node bench/logins-per-second.js <VyrOpcUaAuth> <libvyropcuaauth.so.1> [seconds]');
    process.exit(2);
}
const seconds = Number(secondsText ?? 10);
const clientCounts = [1, 8, 64];

// Every client logs in again and again until the deadline; the logins let
// in, their times in milliseconds, and the number refused.
async function measure(clients, user) {
    const times = [];
    let refused = 0;
    const deadline = Date.now() + seconds * 1000;
    const started = process.hrtime.bigint();
    await Promise.all(clients.map(async (client) => {
        while (Date.now() < deadline) {
            const begun = process.hrtime.bigint();
            let session;
            try {
                session = await client.createSession({ type: UserTokenType.UserName, userName: user.name,
                    password: user.password });
            } catch (err) {
                if (!/^BadUserAccessDenied/.test(err.message)) throw err;
                refused += 1;
                continue;
            }
            times.push(Number(process.hrtime.bigint() - begun) / 1e6);
            await session.close();
        }
    }));
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    return { rate: times.length / elapsed, times, refused };
}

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
        // 64 Argon2id logins at once queue for minutes on a small machine:
        // longer than node-opcua's 15 s for a request.
        const options = { ...await trustedClientOptions(dir, pki, 'logins-benchmark'),
            defaultTransactionTimeout: 600_000 };
        const most = Math.max(...clientCounts);
        const server = await startServer(['--config', legacy, '--port', String(await freePort()), '--pki', pki,
            '--library', libraryPath, '--max-connections', String(most + 1), '--max-sessions', String(2 * most)]);
        const clients = [];
        try {
            // Every channel is opened before the first count, one after the
            // other, so that no count has the handshakes in it.
            for (let i = 0; i < most; i += 1) {
                const client = OPCUAClient.create(options);
                await client.connect(server.endpoint);
                clients.push(client);
            }
            console.log(`${seconds} s each, ${os.cpus().length} processors, load average before the runs ` +
                `${os.loadavg().map((load) => load.toFixed(1)).join(' ')}`);
            console.log('| stored form | clients | logins a second | one login, ms, median (quartiles) | refused |');
            console.log('|---|---|---|---|---|');
            for (const user of users) {
                for (const count of clientCounts) {
                    const { rate, times, refused } = await measure(clients.slice(0, count), user);
                    const q = quartiles(times);
                    const time = times.length === 0 ? '-'
                        : `${q.median.toFixed(0)} (${q.q1.toFixed(0)}-${q.q3.toFixed(0)})`;
                    console.log(`| ${user.form} | ${count} | ${rate.toFixed(1)} | ${time} | ${refused} |`);
                }
            }
            console.log(`load average after the runs ${os.loadavg().map((load) => load.toFixed(1)).join(' ')}`);
        } finally {
            for (const client of clients) await client.disconnect().catch(() => {});
            await server.stop();
        }
    });
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
