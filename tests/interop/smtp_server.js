// nodemailer's smtp-server on 127.0.0.1:25 and [::1]:25 (one dual-stack socket) for the interoperability suite.
//
// Usage: NODE_PATH=DIR/node_modules node smtp_server.js OUTDIR LOGFILE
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

'use strict';

const fs = require('fs');
const path = require('path');
const util = require('util');
const { SMTPServer } = require('smtp-server');

const DOMAIN = 'interop.test';
const UNKNOWN = 'nobody@' + DOMAIN;
const [outdir, logfile] = process.argv.slice(2, 4);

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

const server = new SMTPServer({
    name: 'mx.' + DOMAIN,
    logger,
    // Plain SMTP: the client greets with HELO and never authenticates.
    disabledCommands: ['AUTH', 'STARTTLS'],
    authOptional: true,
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
});

server.on('error', error => logger.error({}, 'server error: %s', error.message));
server.listen({port: 25, host: '::', ipv6Only: false});

process.stdin.on('data', () => {});
process.stdin.on('end', () => server.close(() => logStream.end(() => process.exit(0))));
