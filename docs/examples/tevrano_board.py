#!/usr/bin/env python3
"""A board for Tevrano in Python: the client side of the line protocol
(board/PROTOCOL.md), on a pseudo-terminal that Tevrano opens as its port.

    python3 tevrano_board.py            # prints the port to give Tevrano
    tevrano --headless --port /dev/pts/N --script clock.txt

It asks for the date, the time and sensor 1, starts the script, shows what
the script sends for a few seconds (value pairs, plain lines and the named
fields of a line such as CPU:45,RAM:30), and stops the script. The class
TevranoBoard works over any file descriptor of a serial line as well
(os.open("/dev/ttyUSB0", os.O_RDWR | os.O_NOCTTY), after setting its rate).

Only the standard library; Python 3.7 or later.
"""

import collections
import os
import select
import sys
import termios
import time
import tty

# The script's command lines that are followed by a "Value=" line.
VALUE_COMMANDS = {"GET_SYS_DATE", "GET_SYS_TIME", "GET_WINAMP_TITLE", "GET_WINAMP_STATUS",
                  "GET_WINAMP_TIME", "GET_WINAMP_LEN"}
VALUE_PREFIXES = ("PING_IP:", "GET_OHM_SENSOR:")
# How long a command line waits for its value, which the PC sends behind it,
# while no request waits (the PC never answers between a pair's two lines).
PAIR_WAIT = 0.25
# After a timeout, how long the line must be free of answers before the
# next request: the protocol numbers no requests.
SETTLE = 0.5


def is_value_command(line):
    return line in VALUE_COMMANDS or any(
        line.startswith(prefix) and len(line) > len(prefix) for prefix in VALUE_PREFIXES)


def is_answer(line):
    return line in ("ACK", "NACK") or line.startswith("Value=")


def fields(line, separator=",", name_separator=":"):
    """The named fields of a line: "CPU:45,RAM:30" -> {"CPU": "45", "RAM": "30"}."""
    named = {}
    for field in line.split(separator):
        name, found, value = field.partition(name_separator)
        if found:
            named[name] = value
    return named


def number(text):
    """A value as a number: the PC writes "42.50" or "42,50"; None for "?"."""
    try:
        return float(text.replace(",", "."))
    except ValueError:
        return None


class TevranoBoard:
    def __init__(self, fd, on_value=None, on_line=None, encoding="cp1252"):
        self.fd = fd
        # A command line of the script and its value: on_value(command, value).
        self.on_value = on_value or (lambda command, value: None)
        # Every other line of the PC: on_line(line).
        self.on_line = on_line or (lambda line: None)
        # The display's character set chosen on Tevrano's "Options" page.
        self.encoding = encoding
        self._buffer = b""
        self._lines = collections.deque()  # complete lines not yet taken
        self._held = None  # (command line, when)
        # The last line was a command line given up on: a "Value=" line
        # next is its value, late, and no answer.
        self._given_up = False
        self._settle_until = 0.0
        self._late = 0  # requests that timed out since the last answer

    @classmethod
    def on_pseudo_terminal(cls, **options):
        """A new pseudo-terminal; the board talks on its master side and
        Tevrano opens the other side, board.port."""
        master, slave = os.openpty()
        tty.setraw(slave, termios.TCSANOW)
        port = os.ttyname(slave)
        # Tevrano opens a port only when no other process holds it.
        os.close(slave)
        board = cls(master, **options)
        board.port = port
        return board

    def send(self, line):
        if "\r" in line or "\n" in line or not line:
            raise ValueError("a line holds no line break and is not empty")
        os.write(self.fd, line.encode(self.encoding, "replace") + b"\r")

    def _next(self, timeout):
        """The next complete line within the timeout, or None."""
        if not self._lines:
            self._lines.extend(self._read(timeout))
        return self._lines.popleft() if self._lines else None

    def _read(self, timeout):
        """Complete lines within the timeout (none when it ran out)."""
        readable, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if readable:
            try:
                self._buffer += os.read(self.fd, 4096)
            except OSError:
                # A pseudo-terminal whose other side nobody holds yet.
                time.sleep(min(max(timeout, 0), 0.05))
        *lines, self._buffer = self._buffer.split(b"\r")
        # Like the PC, drop line feeds and other control characters.
        cleaned = (bytes(b for b in raw if b >= 32 and b != 127) for raw in lines)
        return [line.decode(self.encoding, "replace") for line in cleaned if line]

    def _take(self, line):
        """One line of the PC that is not the answer awaited: a value pair's
        half, or a line of its own."""
        now = time.monotonic()
        given_up, self._given_up = self._given_up, False
        if self._held is not None:
            command, _ = self._held
            self._held = None
            if line.startswith("Value="):
                self.on_value(command, line[6:])
                return
            self.on_line(command)
        elif given_up and line.startswith("Value="):
            self.on_line(line)
            return
        if is_value_command(line):
            self._held = (line, now)
            return
        if is_answer(line):
            # The late answer of a request that timed out.
            self._late = max(self._late - 1, 0)
            if now < self._settle_until:
                self._settle_until = now + SETTLE
        self.on_line(line)

    def _check_held(self):
        if self._held is not None and time.monotonic() - self._held[1] >= PAIR_WAIT:
            command, _ = self._held
            self._held = None
            self._given_up = True
            self.on_line(command)

    def poll(self, seconds):
        """Takes the PC's lines for a while, calling the handlers."""
        end = time.monotonic() + seconds
        while True:
            line = self._next(min(end - time.monotonic(), PAIR_WAIT))
            if line is not None:
                self._take(line)
            self._check_held()
            if line is None and time.monotonic() >= end:
                return

    def request(self, line, timeout=2.0):
        """Sends a request and gives its answer: ("Value", text), ("ACK", ""),
        ("NACK", "") or ("Timeout", ""). The script's lines that come
        meanwhile reach the handlers."""
        while time.monotonic() < self._settle_until:
            self.poll(self._settle_until - time.monotonic())
        self.send(line)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            # A command line that came meanwhile waits for the next line,
            # however late: the PC answers after a pair, never inside it.
            got = self._next(end - time.monotonic())
            if got is None:
                continue
            # A "Value=" line right after a command line is the script's.
            after_command = self._held is not None or self._given_up
            if is_answer(got) and not (after_command and got.startswith("Value=")):
                self._given_up = False
                if self._held is not None:
                    self.on_line(self._held[0])
                    self._held = None
                if self._late:
                    # Answers come in order: more late ones may follow.
                    self._late = 0
                    self._settle_until = time.monotonic() + SETTLE
                if got.startswith("Value="):
                    return ("Value", got[6:])
                return (got, "")
            self._take(got)
        self._late += 1
        self._settle_until = time.monotonic() + SETTLE
        return ("Timeout", "")


def show(what, answer):
    kind, text = answer
    print(f"{what}: {kind} {text}".rstrip(), flush=True)


def main():
    board = TevranoBoard.on_pseudo_terminal(
        on_value=lambda command, value: print(f"pair {command} = {value}", flush=True),
        on_line=lambda line: print(f"line {line}" + "".join(
            f" {name}={value}" for name, value in fields(line).items()), flush=True))
    print(f"board: {board.port}", flush=True)

    # Tevrano opens the port some time after the board is there: ask until
    # it answers.
    answer = ("Timeout", "")
    for _ in range(60):
        answer = board.request("GET_SYS_DATE", timeout=0.5)
        if answer[0] == "Value":
            break
    show("date", answer)
    show("time", board.request("GET_SYS_TIME"))
    show("sensor 1", board.request("GET_OHM_SENSOR:1"))
    temperature = number(board.request("GET_OHM_SENSOR:1")[1])
    print(f"sensor 1 as a number: {temperature}", flush=True)
    show("unknown", board.request("HELLO_PC"))
    show("start", board.request("SCRIPT_START"))
    board.poll(1.5)
    # Refused while the script runs; its lines go on meanwhile.
    show("date while running", board.request("GET_SYS_DATE"))
    show("stop", board.request("SCRIPT_STOP"))
    board.poll(0.5)
    print("end", flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
