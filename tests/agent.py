"""A stand-in for the monitoring agent, running an item's command line as it really does:

    result = agent.poll("corvane counter -c Requestv4", timeout=3)
    result.value      # the item's value, or None when it is not supported
    result.reason     # why not (the agent's own words, or what followed the NUL)

- through /bin/sh -c, in a process group of its own, with standard output and standard error
  on one pipe; the exit status is ignored;
- the whole text, trailing white space cut, is the value, unless that text up to its first NUL
  is exactly the marker ZBX_NOTSUPPORTED: the item is then not supported, the text after the
  NUL its reason;
- the output ends when the pipe does, not when the command does: a process that keeps the pipe
  open holds the poll;
- at the timeout, SIGTERM to the whole process group, and "Timeout while executing a shell
  script.";
- output of 512 KiB or more is refused.
"""

import os
import select
import signal
import subprocess
import time

MARKER = b"ZBX_NOTSUPPORTED"
TIMEOUT = "Timeout while executing a shell script."
TOOLARGE = "Received value is too large."
LIMIT = 512 * 1024


class Result:
    def __init__(self, value=None, reason=None, seconds=0.0):
        self.value, self.reason, self.seconds = value, reason, seconds

    @property
    def supported(self):
        return self.value is not None

    def __repr__(self):
        what = f"value={self.value!r}" if self.supported else f"not supported: {self.reason!r}"
        return f"Result({what}, {self.seconds:.2f} s)"


def poll(command, timeout=3.0, user=None):
    """Runs `command` as the agent runs an item's, as `user` (a uid) when given."""
    began = time.monotonic()
    p = subprocess.Popen(["/bin/sh", "-c", command], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, process_group=0,
                         user=user, group=user, extra_groups=[] if user is not None else None)
    out = bytearray()
    fd = p.stdout.fileno()
    deadline = began + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                os.killpg(p.pid, signal.SIGTERM)
                return Result(reason=TIMEOUT, seconds=time.monotonic() - began)
            piece = os.read(fd, 65536)
            if not piece:
                break
            out += piece
    finally:
        p.stdout.close()
        p.wait()
    seconds = time.monotonic() - began
    if len(out) >= LIMIT:
        return Result(reason=TOOLARGE, seconds=seconds)
    text = bytes(out).rstrip(b" \t\r\n")
    head, _, reason = text.partition(b"\0")
    if head == MARKER:
        return Result(reason=reason.decode("utf-8", "surrogateescape"), seconds=seconds)
    return Result(value=text.decode("utf-8", "surrogateescape"), seconds=seconds)
