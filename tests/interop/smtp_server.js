// nodemailer's smtp-server on 127.0.0.1:25 and [::1]:25 (one dual-stack socket) for the interoperability suite.
//
// Usage: SUBMISSION_PASSWORD=PASSWORD NODE_PATH=DIR/node_modules \
//            node smtp_server.js OUTDIR LOGFILE CERTIFICATE KEY USER
//
// The same contract as aiosmtpd_server.py: takes mail for interop.test and
// saves, in OUTDIR, each message as the server received it (after its
// dot-unstuffing, line ends as sent) under the recipient's name, and the
// envelope (sender and recipient, one a line) in RECIPIENT.envelope. The
// recipient nobody@interop.test is refused with 550. The server's log (every
// command and reply, "C:" and "S:") goes to LOGFILE. It runs until its
// standard input closes.
//
// smtp-server holds the envelope to RFC 5321's path syntax: a MAIL FROM or
// RCPT TO argument not inside angle brackets gets "501 Error: Bad sender
// address syntax" (or "recipient").
//
// The submission ports take the same mail with a login required before MAIL
// (onAuth): 465 with TLS from the first byte (secure), 587 with STARTTLS
// required before AUTH, both with CERTIFICATE and KEY. USER with PASSWORD
// logs in by PLAIN or LOGIN; any other login is refused with 535. The log has
// a line for each login: "login USER by MECHANISM: taken" or "refused".

'use strict';

const fs = require('fs');
const path = require('path');
const util = require('util');
const { SMTPServer } = require('smtp-server');

const DOMAIN = 'interop.test';
const UNKNOWN = 'nobody@' + DOMAIN;
const [outdir, logfile, certificate, key, user] = process.argv.slice(2, 7);
const password = process.env.SUBMISSION_PASSWORD;

const logStream = fs.createWriteStream(logfile, { flags: 'a' });
function logAt(level) {
    // smtp-server calls a bunyan-style logger: (fields, format, ...args).
    return (fields, ...args) => {
        const cid = fields && fields.cid ? fields.cid + ' ' : '';
        logStream.write(new Date().toISOString() + ' ' + level + ' ' + cid + util.format(...args) + '\n');
    };
}
const logger = {};
for (const level of ['trace', 'debug', 'info', 'warn', 'error', 'fatal']) {
    logger[level] = logAt(level.toUpperCase());
}
logger.child = () => logger;

// Writes the file whole, then renames it, so a reader never sees half.
function save(file, data) {
    fs.writeFileSync(file + '.part', data);
    fs.renameSync(file + '.part', file);
}

function refusal(code, text) {
    const error = new Error(text);
    error.responseCode = code;
    return error;
}

const handling = {
    name: 'mx.' + DOMAIN,
    logger,
    // No DNS: the suite's namespace has loopback only.
    disableReverseLookup: true,
    onRcptTo(address, session, callback) {
        const rcpt = address.address.toLowerCase();
        if (rcpt === UNKNOWN) {
            return callback(refusal(550, '5.1.1 <' + address.address + '>: Recipient address rejected: User unknown'));
        }
        if (!rcpt.endsWith('@' + DOMAIN)) {
            return callback(refusal(554, '5.7.1 <' + address.address + '>: Relay access denied'));
        }
        callback();
    },
    onData(stream, session, callback) {
        const chunks = [];
        stream.on('data', chunk => chunks.push(chunk));
        stream.on('end', () => {
            const content = Buffer.concat(chunks);
            const sender = session.envelope.mailFrom ? session.envelope.mailFrom.address : '';
            for (const rcpt of session.envelope.rcptTo) {
                const base = path.join(outdir, rcpt.address);
                save(base + '.envelope', sender + '\n' + rcpt.address + '\n');
                save(base, content);
            }
            callback(null, '2.0.0 Ok: queued');
        });
    },
};

const submission = {
    ...handling,
    key: fs.readFileSync(key),
    cert: fs.readFileSync(certificate),
    authMethods: ['PLAIN', 'LOGIN'],
    authOptional: false,
    onAuth(auth, session, callback) {
        const taken = auth.username === user && auth.password === password;
        logger.info({}, 'login %s by %s: %s', auth.username, auth.method, taken ? 'taken' : 'refused');
        if (!taken) {
            return callback(refusal(535, '5.7.8 Authentication credentials invalid'));
        }
        callback(null, { user: auth.username });
    },
};

// Plain SMTP on 25: the client greets with HELO and never authenticates.
const servers = [
    [new SMTPServer({ ...submission, secure: true }), 465],
    // Not secure: STARTTLS offered, and AUTH refused until it is done.
    [new SMTPServer({ ...submission, secure: false }), 587],
    [new SMTPServer({ ...handling, disabledCommands: ['AUTH', 'STARTTLS'], authOptional: true }), 25],
];

// Port 25 last: the suite waits for it to listen.
for (const [server, port] of servers) {
    server.on('error', error => logger.error({}, 'server error: %s', error.message));
    server.listen({port, host: '::', ipv6Only: false});
}

process.stdin.on('data', () => {});
process.stdin.on('end', () => {
    let open = servers.length;
    for (const [server] of servers) {
        server.close(() => { if (--open === 0) logStream.end(() => process.exit(0)); });
    }
});
