"""Misbehaving servers: one row each, in the form of cases.py. None of them
may crash the program, hang it past its time limits, corrupt the message or
make it send a command of the server's choosing; each ends with the status,
the message and the bytes at the server given here.

A case with needs_short_limits waits out a time limit: it runs only against a
build made with -DQUILLET_SHORT_LIMITS=ON (run_e2e.py --short-limits), where
the greeting limit is 3 s. A case with small_tcp_buffers runs with the
namespace's TCP buffers at 4 KiB, so that the program is still inside its
send of the body when the server acts. The fields after them start the
program as a hostile or careless user might: stopped and continued again and
again, with standard streams closed, or with standard error on a broken pipe.
"""

from cases import (BYE, COMMAND_LINES, DATA_GO, HELO_OK, MAIL_OK, QUEUED, RCPT_OK, RECIPIENT, SENDER,
                   Case, args, body_section, header_sent, opening, refused_at, shown, transcript, wire)
from smtp_server import OK_GREETING, dialogue


# The rows here use the fields of Case that say how the server and the
# program's start misbehave.
HostileCase = Case


# The time limits of the short-limits build (a hundredth, rounded up), in
# seconds.
LIMITS = {"connect": 1, "greeting": 3, "helo": 3, "mail_from": 3, "rcpt_to": 3, "data": 2,
          "the_end_of_data": 6, "quit": 3}
TIMED_OUT = "recv() failed: error {TIMEDOUT}\n"
STEPS = ["helo", "mail_from", "rcpt_to", "data"]
TOO_LONG = "Bad reply from the server: over 65536 bytes or 100 lines\n"
NO_CODE = "Bad reply from the server: no three-digit code\n"
HELO = COMMAND_LINES[0].encode()
UP_TO_DATA, _ = opening(4)
DIALOGUE_UP_TO_DATA = opening(4)[1] + "recv: " + DATA_GO
# The server's script up to and including its 354.
SCRIPT_UP_TO_DATA = dialogue()[:9]
# A body of 32000 bytes in short lines, and the transcript up to the write of
# the content, which goes out when the program waits for the end-of-data reply.
LARGE_BODY = {"body.txt": b"line\n" * 6400}
LARGE_BODY_UP_TO_ITS_WRITE = (
    "32000 bytes readed from body.txt \n" + DIALOGUE_UP_TO_DATA + header_sent() +
    "send: begin file :body.txt 32000 bytes\r\n\r\n"
    "sending: body.txt  end sending 38400 bytes\n"
    "send: \r\n.\r\n")


# A reply that a terminal would obey: clear the screen, retitle the window,
# ring the bell, a NUL in the middle, a C1 CSI; and text that must stay.
HOSTILE_REPLY = b"550 \x1b[2J\x1b]0;owned\x07 no\x00such \x9b31m\xc2\x9b user \xc3\xa9\r\n"
HOSTILE_SHOWN = shown(b"550 \\x1b[2J\\x1b]0;owned\\x07 no\\x00such \\x9b31m\\xc2\\x9b user \xc3\xa9")

HOSTILE_CASES = [
    # Endless replies: reading stops at the limits, before the program
    # would hold or print megabytes.
    # Their echo is cut at 4096 bytes: a reply cannot make the program write
    # more than a pipe holds (a control byte is shown in four).
    HostileCase("greeting_that_never_ends", args(), b"",
                "socket {N} \nrecv: 220 " + "x" * (4096 - 4) + "\n"
                "(%d more bytes of the reply not shown)\n" % (65537 - 4096) + TOO_LONG, 2,
                script=[("send", b"220 " + b"x" * (4 << 20))]),
    HostileCase("greeting_of_control_bytes_then_delivery", args(), wire(),
                transcript(greeting="220-" + "\\x1b" * (4096 - 4) + "\n"
                           "(%d more bytes of the reply not shown)\n" % (60000 + 2 + 8 - 4092)), 0,
                script=dialogue(greeting=b"220-" + b"\x1b" * 60000 + b"\r\n220 ok\r\n")),
    HostileCase("greeting_of_thousands_of_lines", args(), b"",
                "socket {N} \nrecv: " + "220-more\r\n" * 100 + TOO_LONG, 2,
                script=[("send", b"220-more\r\n" * 5000 + b"220 done\r\n")]),

    # The final dot's reply is the delivery: once its 2xx code is read, what
    # passes the limits is read to the reply's end and discarded, and the
    # run ends 0 (a status of 2 would have a script send the message
    # again). Any other reply past them is no reply, as before.
    *[HostileCase("acceptance_" + name, args(), wire(),
                  transcript().replace("recv: " + QUEUED, "recv: " + shown_text + "\n"
                                       "(%d more bytes of the reply not shown)\n" % (len(end) - 4096) +
                                       "(%d bytes of the reply past its limits discarded)\n" % discarded), 0,
                  script=dialogue(end=end))
      for name, end, shown_text, discarded in [
          ("of_thousands_of_lines", b"250-queued\r\n" * 5000 + b"250 ok\r\n",
           "250-queued\r\n" * 341 + "250-", 5000 * 12 + 8 - 100 * 12),
          ("of_an_endless_line", b"250 " + b"q" * 100000 + b"\r\n", "250 " + "q" * 4092, 100006 - 65536),
      ]],
    HostileCase("refusal_of_thousands_of_lines_at_the_end_of_data", args(), wire()[:-len(b"quit\r\n")],
                transcript()[:transcript().index("recv: " + QUEUED)] + "recv: " + "550-no\r\n" * 100 + TOO_LONG, 2,
                script=dialogue(end=b"550-no\r\n" * 5000 + b"550 no\r\n")),

    # Silence: a server that accepts and never speaks meets the greeting limit;
    # one that goes silent after a command meets that step's own limit, and
    # a connect that is never answered the connect limit.
    HostileCase("server_that_never_speaks", args(), b"",
                "socket {N} \nrecv() failed: error {TIMEDOUT}\n", 2, script=[],
                needs_short_limits=True, limit=LIMITS["greeting"]),
    *[HostileCase("server_silent_after_" + step, args(), wire_bytes, text, status, script=script,
                  needs_short_limits=True, limit=LIMITS[step])
      for step, wire_bytes, text, status, script in [
          *[(STEPS[count - 1], opening(count)[0], opening(count)[1] + TIMED_OUT, 2, dialogue()[:2 * count])
            for count in range(1, 5)],
          ("the_end_of_data", wire()[:-len(b"quit\r\n")],
           transcript()[:transcript().index("recv: " + QUEUED)] + TIMED_OUT, 2, dialogue()[:10]),
          # The message is delivered by then.
          ("quit", wire(), transcript().replace("recv: " + BYE, TIMED_OUT), 0, dialogue()[:12]),
      ]],
    *[HostileCase("connect_never_answered" + name, args(), b"", "connect() failed: {TIMEDOUT}\n", 2,
                  script=None, silent=("127.0.0.1",), needs_short_limits=True, limit=LIMITS["connect"],
                  stop_and_continue=stopped)
      for name, stopped in [("", False),
                            # Each stop ends the connect with EINTR: the
                            # wait goes on for what is left of the limit.
                            ("_while_stopped_and_continued", True)]],
    # A name whose addresses all stay silent: at the connect limit each
    # still going is told, in the order they were tried.
    HostileCase("every_address_silent", ["all-silent.test"] + args()[1:], b"",
                "".join("Client: Cannot connect to [127.0.0.%d]: Error {TIMEDOUT}\n" % last for last in range(2, 6)) +
                "connect() failed: {TIMEDOUT}\n", 2, script=None,
                silent=tuple("127.0.0.%d" % last for last in range(2, 6)), needs_short_limits=True,
                limit=LIMITS["connect"]),
    # A name server that never answers: the look-up ends at the connect
    # limit, which it shares with the connects, not after what resolv.conf
    # allows (10 s here).
    HostileCase("name_server_that_never_answers", ["unanswered.test"] + args()[1:], b"",
                "Client: Cannot resolve address [unanswered.test]: no answer within the connect limit, 1 s\n", 2,
                script=None, silent_name_server=True, needs_short_limits=True, limit=LIMITS["connect"]),
    # A server that stops reading in the middle of the body: the write of
    # the content meets its own limit (2 s here), well before the server
    # would give up and close.
    HostileCase("server_that_stops_reading_during_the_body", args("body.txt"), UP_TO_DATA,
                LARGE_BODY_UP_TO_ITS_WRITE + "send() failed: error {TIMEDOUT}\n", 2,
                script=SCRIPT_UP_TO_DATA + [("sleep", 3), ("reset",)],
                files=LARGE_BODY, small_tcp_buffers=True, needs_short_limits=True),

    # A reply that the connection's end cuts short: its echo still ends as
    # any other does, with the count of bytes not shown, or the bytes of a
    # UTF-8 sequence cut in two.
    *[HostileCase("greeting_cut_short_by_a_close_" + name, args(), b"",
                  "socket {N} \nrecv: " + shown_text + "recv() failed: the server closed the connection\n", 2,
                  script=[("send", greeting), ("close",)])
      for name, greeting, shown_text in [
          ("past_the_echo_limit", b"220-" + b"x" * 5000,
           "220-" + "x" * (4096 - 4) + "\n(%d more bytes of the reply not shown)\n" % (5004 - 4096)),
          ("inside_a_utf8_sequence", b"220 caf\xc3", "220 caf\\xc3\n"),
      ]],
    # The longest line the program writes: a refusal quoting a whole first
    # line, every byte of it escaped.
    HostileCase("refusal_quoting_the_longest_first_line", args(), b"quit\r\n",
                "socket {N} \nrecv: 554 " + "\\x1b" * 300 + "\r\n"
                "The server refused the connection: 554 " + "\\x1b" * (128 - 4) + "\n"
                "send: quit\r\nrecv: " + BYE, 3,
                script=dialogue(greeting=b"554 " + b"\x1b" * 300 + b"\r\n")),

    # Connections that end mid-way: the message is never taken as delivered.
    # The whole content goes out in one write when the program waits for the
    # end-of-data reply, so the failure shows after its last echo.
    HostileCase("reset_during_the_body_send", args("body.txt"), UP_TO_DATA,
                LARGE_BODY_UP_TO_ITS_WRITE + "send() failed: error {N}\n", 2,
                script=SCRIPT_UP_TO_DATA + [("sleep", 0.5), ("reset",)],
                files=LARGE_BODY, small_tcp_buffers=True),
    # The lines after 354 go out together when the program waits for the
    # end-of-data reply. That write usually meets a closed connection, whose
    # end is then read; when it beats the server's close() instead, the
    # server's kernel answers the unread lines with a reset.
    HostileCase("server_closes_right_after_354", args(), UP_TO_DATA,
                tuple(DIALOGUE_UP_TO_DATA + header_sent() +
                      "send: \r\n.\r\n" + ending
                      for ending in ("recv() failed: the server closed the connection\n",
                                     "recv() failed: error {N}\n")), 2,
                script=SCRIPT_UP_TO_DATA + [("close",)]),

    # Bytes a terminal would obey are shown escaped, in the echo and in the
    # message that quotes the refusal; a NUL cuts neither short.
    HostileCase("refusal_with_terminal_escapes_and_nul", args(), *refused_at(3, HOSTILE_SHOWN + "\r\n"), 3,
                script=dialogue(rcpt=HOSTILE_REPLY)),
    HostileCase("greeting_with_escapes_then_delivery", args(), wire(),
                transcript(greeting=shown(b"220-\\x1b[1;1H\\x1b[0Kfake prompt$ \\x00\\x7f\r\n"
                                          b"220 caf\xc3\xa9 \\xed\\xa0\\x80 ok\r\n")), 0,
                script=dialogue(greeting=b"220-\x1b[1;1H\x1b[0Kfake prompt$ \x00\x7f\r\n"
                                         b"220 caf\xc3\xa9 \xed\xa0\x80 ok\r\n")),
    # A CR that ends no line would take the cursor back over what is shown;
    # the bidirectional controls would show text in another order.
    HostileCase("refusal_that_would_overwrite_itself_with_a_success", args(),
                *refused_at(3, "550 no\\x0drecv: 250 2.1.5 Ok\r\n"), 3,
                script=dialogue(rcpt=b"550 no\rrecv: 250 2.1.5 Ok\r\n")),
    HostileCase("greeting_that_would_show_lines_never_sent", args(), wire(),
                transcript(greeting="220-\\x0dsend: RCPT TO:<boss@corp.test>\r\n"
                                    "220 \\xe2\\x80\\xaekO\\xe2\\x80\\xac \\xe2\\x81\\xa6x\\xe2\\x81\\xa9"
                                    " \\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\r\n"), 0,
                script=dialogue(greeting=b"220-\rsend: RCPT TO:<boss@corp.test>\r\n"
                                         b"220 \xe2\x80\xaekO\xe2\x80\xac \xe2\x81\xa6x\xe2\x81\xa9"
                                         b" \xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\r\n")),
    HostileCase("utf8_split_between_recv_pieces", args(), wire(),
                transcript(greeting=shown(b"220 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa7 ready\r\n")), 0,
                script=[("pieces", [b"220 caf\xc3", b"\xa9 \xe2", b"\x82", b"\xac \xf0\x9f\x93",
                                    b"\xa7 ready\r\n"], 0.05)] + dialogue()[1:]),

    # Reply codes of other lengths than three digits are no SMTP.
    HostileCase("greeting_code_of_two_digits", args(), b"",
                "socket {N} \nrecv: 22 ready\r\n" + NO_CODE, 2,
                script=[("send", b"22 ready\r\n")]),
    HostileCase("helo_reply_code_of_four_digits", args(), opening(1)[0],
                opening(1)[1] + "recv: 2500 ok\r\n" + NO_CODE, 2,
                script=[("send", OK_GREETING), ("line",), ("send", b"2500 ok\r\n")]),

    # A reply whose lines carry different codes (RFC 5321 4.2.1 wants one)
    # says nothing that can be trusted: no answer, as a reply without a code
    # is, and no command follows it.
    *[HostileCase("reply_of_mixed_codes_to_" + step, args(), wire_bytes,
                  text + "recv: " + reply.decode() + "Bad reply from the server: its lines carry codes %s\n" % codes, 2,
                  script=script + [("send", reply)])
      for step, wire_bytes, text, script, reply, codes in [
          ("the_connection", b"", "socket {N} \n", [], b"220-ready\r\n554 go away\r\n", "220 and 554"),
          ("helo", opening(1)[0], opening(1)[1], [("send", OK_GREETING), ("line",)],
           b"550-no\r\n250 ok\r\n", "550 and 250"),
          ("the_end_of_data", wire()[:-len(b"quit\r\n")],
           transcript()[:transcript().index("recv: " + QUEUED)], dialogue()[:10],
           b"250-2.0.0 queued\r\n250-2.0.0 as\r\n451 4.3.0 not queued\r\n", "250 and 451"),
      ]],

    # Replies sent before their command. The program reads one reply after
    # each command and keeps any bytes that follow a reply for the next read
    # (they may arrive in the same recv); it cannot tell a reply sent early
    # from one sent in time, as both may be waiting when it reads. So replies
    # are taken in order, one per command, never skipped or read twice, and
    # each command still waits for the reply before it:
    # - a server that sends all its replies at once gets the whole, ordinary
    #   dialogue (it "accepts" a message it has not seen yet, which a lying
    #   server can do anyway, but the message goes out whole and in order);
    # - one extra reply shifts every later one by a command, so DATA meets the
    #   250 meant for RCPT TO and is refused: no content goes out without a
    #   354 read as the reply to DATA.
    # With no wait after the greeting's, what the waits would have made of the
    # message is made when it is sent.
    *[HostileCase(name, args(*files), wire(body=body), transcript(body=shown), 0,
                  script=[("send", OK_GREETING + HELO_OK.encode() + MAIL_OK.encode() +
                           RCPT_OK.encode() + DATA_GO.encode() + QUEUED.encode() + BYE.encode())],
                  files={name: b"hello\n.dot\n" for name in files})
      for name, files, body, shown in [
          ("all_replies_sent_before_the_commands", (), b"", None),
          ("all_replies_sent_before_the_commands_with_a_body", ("body.txt",),
           body_section("body.txt", 11, b"hello\r\n..dot\r\n"), ("body.txt", 11, 14))]],
    HostileCase("one_reply_too_many_shifts_the_rest", args(), UP_TO_DATA + b"quit\r\n",
                "socket {N} \nrecv: " + OK_GREETING.decode() +
                "send: HELO SMTPmail\r\nrecv: 250 early\r\n"
                "send: MAIL FROM:" + SENDER + "\r\nrecv: " + HELO_OK +
                "send: RCPT TO:" + RECIPIENT + "\r\nrecv: " + MAIL_OK +
                "send: DATA\r\nrecv: " + RCPT_OK +
                "The server refused DATA: " + RCPT_OK.rstrip("\r\n") + "\n"
                "send: quit\r\nrecv: " + DATA_GO, 3,
                script=[("send", OK_GREETING + b"250 early\r\n")] + dialogue()[1:9] +
                       [("line",), ("send", BYE.encode())]),

    # A stop and continue (Ctrl-Z, fg) interrupts the waits: they go on, and
    # a delivered message is reported delivered.
    HostileCase("stopped_and_continued_while_waiting", args("body.txt"),
                wire(body=body_section("body.txt", 6, b"hello\r\n")),
                transcript(body=("body.txt", 6, 7)), 0,
                script=[("sleep", 0.3)] + dialogue()[:9] + [("data",), ("sleep", 0.5)] + dialogue()[10:],
                files={"body.txt": b"hello\n"}, stop_and_continue=True),
    # Stopped (SIGSTOP) while it waits, the server's reply sent meanwhile,
    # and continued after that wait's limit: the reply came in time, and the
    # message is delivered; reported failed after the final dot, a script
    # would send it again. The stop comes once the program waits in its recv,
    # after a pause that lets it get there, and the reply a moment later: the
    # stop has ended that recv by then (EINTR), as it does on Linux unless the
    # reply beats it. With no reply there, the wait has still run out.
    *[HostileCase("stopped_past_the_limit_of_" + step + name, args(), wire_bytes, text, status,
                  script=dialogue()[:at] + [("sleep", 0.3), ("stop_client",), ("sleep", 0.1)] + reply +
                         [("sleep", LIMITS[step] + 1.5), ("continue_client",)] + rest,
                  needs_short_limits=True)
      for step, name, at, reply, rest, wire_bytes, text, status in [
          ("data", "_with_its_reply_there", 8, [dialogue()[8]], dialogue()[9:], wire(), transcript(), 0),
          ("the_end_of_data", "_with_its_reply_there", 10, [dialogue()[10]], dialogue()[11:], wire(),
           transcript(), 0),
          ("the_end_of_data", "_with_no_reply", 10, [], [], wire()[:-len(b"quit\r\n")],
           transcript()[:transcript().index("recv: " + QUEUED)] + TIMED_OUT, 2),
      ]],
    # The end-of-data limit starts once the message is out: a server slow to
    # take it (1.5 s here, within the write's own limit of 2 s) still has the
    # whole limit for its reply (5 s after the final dot, 6.5 s after the
    # write began).
    HostileCase("end_of_data_limit_counted_from_the_final_dot", args("body.txt"),
                wire(body=body_section("body.txt", 32000, b"line\r\n" * 6400)),
                transcript(body=("body.txt", 32000, 38400)), 0,
                script=SCRIPT_UP_TO_DATA + [("sleep", 1.5), ("data",), ("sleep", 5.0)] + dialogue()[10:],
                files=LARGE_BODY, small_tcp_buffers=True, needs_short_limits=True),

    # Standard streams closed or broken: the transcript is lost, but it never
    # goes into the connection (the socket would take a closed descriptor
    # 2), and the status still tells the outcome.
    # A descriptor closed below 2 matters too: opening it for one of the
    # others would leave 2 closed.
    *[HostileCase(name, args(), wire(), "", 0, closed_streams=closed,
                  not_on_windows=closed != "2" and "Wine's own start fails with standard input or output closed")
      for name, closed in [("standard_error_closed", "2"),
                           ("standard_input_and_error_closed", "02"),
                           ("standard_output_and_error_closed", "12"),
                           ("all_standard_streams_closed", "012")]],
    # With standard error open, the transcript is all there: the streams
    # that are open are left as they are, whichever others are closed.
    *[HostileCase(name, args(), wire(), transcript(), 0, closed_streams=closed,
                  not_on_windows="Wine's own start fails with standard input or output closed")
      for name, closed in [("standard_input_closed", "0"), ("standard_output_closed", "1"),
                           ("standard_input_and_output_closed", "01")]],
    # Nor where there is no /dev/null to open in their place (a chroot or
    # sandbox without it).
    *[HostileCase("closed_%s_without_dev_null" % name, args("body.txt"),
                  wire(body=body_section("body.txt", 6, b"hello\r\n")), "", 0, files={"body.txt": b"hello\n"},
                  closed_streams=closed, no_dev_null=True,
                  not_on_windows="Windows sockets are no file descriptors: nothing can take a stream's")
      for name, closed in [("standard_error", "2"), ("standard_input_and_error", "02")]],
    HostileCase("usage_to_a_broken_pipe", args()[:2], b"", "", 1, script=None,
                stderr_broken_pipe=True),
    HostileCase("delivery_with_standard_error_on_a_broken_pipe", args("body.txt"),
                wire(body=body_section("body.txt", 6, b"hello\r\n")), "", 0,
                files={"body.txt": b"hello\n"}, stderr_broken_pipe=True),
]
