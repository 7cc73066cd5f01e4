// nodemailer's smtp-server as a submission server, for tests/interop/submission.
//
// Usage: NODE_PATH=DIR/node_modules node smtp_server_submission.js OUTDIR CERTIFICATE KEY USER PASSWORD
//
// The same contract as aiosmtpd_submission.py: on 127.0.0.1, 587 with
// STARTTLS (required before a login), 465 with implicit TLS ("secure"), 2465
// as 465 offering AUTH LOGIN alone; a login is required before MAIL, USER
// with PASSWORD succeeds and any other is refused with 535. Each message is
// saved in OUTDIR under the recipient's name, with RECIPIENT.envelope
// (sender, recipient, and who logged in by which mechanism, one a line).
// Prints "listening" once all three listen; runs until standard input closes.

'use strict';

const fs = require('fs');
const path = require('path');
const { SMTPServer } = require('smtp-server');

const [outdir, certificate, key, user, password] = process.argv.slice(2, 7);

function save(file, data) {
    fs.writeFileSync(file + '.part', data);
    fs.renameSync(file + '.part', file);
}

function submission(port, options) {
    const server = new SMTPServer(Object.assign({
        name: 'mx.interop.test',
        logger: false,
        key: fs.readFileSync(key),
        cert: fs.readFileSync(certificate),
        authMethods: ['PLAIN', 'LOGIN'],
        disableReverseLookup: true,
        onAuth(auth, session, callback) {
            if (auth.username === user && auth.password === password) {
                return callback(null, { user: auth.username + ' ' + auth.method });
            }
            const error = new Error('Error: authentication failed');
            error.responseCode = 535;
            callback(error);
        },
        onData(stream, session, callback) {
            const chunks = [];
            stream.on('data', chunk => chunks.push(chunk));
            stream.on('end', () => {
                const sender = session.envelope.mailFrom ? session.envelope.mailFrom.address : '';
                for (const rcpt of session.envelope.rcptTo) {
                    const base = path.join(outdir, rcpt.address);
                    save(base + '.envelope', sender + '\n' + rcpt.address + '\n' + session.user + '\n');
                    save(base, Buffer.concat(chunks));
                }
                callback(null, '2.0.0 Ok: queued');
            });
        },
    }, options));
    return new Promise(resolve => server.listen(port, '127.0.0.1', () => resolve(server)));
}

Promise.all([
    submission(587, {}),
    submission(465, { secure: true }),
    submission(2465, { secure: true, authMethods: ['LOGIN'] }),
]).then(servers => {
    process.stdout.write('listening\n');
    process.stdin.on('data', () => {});
    process.stdin.on('end', () => {
        for (const server of servers) {
            server.close();
        }
        process.exit(0);
    });
});
