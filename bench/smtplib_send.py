# The few lines of smtplib a script would use to send one message; the
# benchmark runs this text with `python3 -c` (arguments: FROM TO FILE).
# local_hostname is given so that smtplib does not look up this host's name.
import smtplib
import sys

with open(sys.argv[3], "rb") as message:
    content = message.read()
with smtplib.SMTP("127.0.0.1", 25, local_hostname="bench") as client:
    client.sendmail(sys.argv[1], [sys.argv[2]], content)
