#!/usr/bin/env python3
"""Repeats the abuse attacks against a built torvanex and prints how long a
real caller's logon takes after each, and how fast guessing goes.

    python3 bench/abuse_attacks.py build-release/bin/torvanex

The attacker calls from 127.0.0.2, the real caller from 127.0.0.3. Each
attack runs against a fresh server in a temporary folder with the default
settings, except where the table says otherwise.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ATTACKER = "127.0.0.2"
CALLER = "127.0.0.3"
MENU = b"Main menu, your choice: "


class Server:
    def __init__(self, program, limits="", names=("Bob", "Alice")):
        self.program = program
        self.dir = tempfile.mkdtemp(prefix="torvanex-abuse-")
        self.config = os.path.join(self.dir, "torvanex.toml")
        with open(self.config, "w") as f:
            f.write('[server]\nlisten = "127.0.0.1"\nport = 0\ndata_dir = "data"\n')
            f.write("[limits]\n" + limits)
        for name in names:
            subprocess.run([program, "--config", self.config, "user", "add", name],
                           input=(name + "-secret-pass\n").encode(), check=True,
                           stdout=subprocess.DEVNULL)
        self.log = open(os.path.join(self.dir, "server.log"), "w+")
        self.process = subprocess.Popen([program, "serve", "--config", self.config],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.time() + 30
        while time.time() < deadline and self.port is None:
            with open(self.log.name) as f:
                m = re.search(r"listening on [0-9.]+:(\d+)", f.read())
            if m:
                self.port = int(m.group(1))
            else:
                time.sleep(0.02)
        if self.port is None:
            raise RuntimeError("the server did not start")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


def connect(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def wait_for(s, text, timeout):
    data = b""
    s.settimeout(timeout)
    try:
        while text not in data:
            chunk = s.recv(4096)
            if not chunk:
                return False
            data += chunk
    except (socket.timeout, ConnectionError):
        return False
    return True


def logon_seconds(port, name="Bob", timeout=400):
    """Seconds from connecting to the main menu, or None when it fails."""
    start = time.monotonic()
    s = connect(port, CALLER)
    try:
        if not wait_for(s, b"Name: ", timeout):
            return None
        s.sendall(name.encode() + b"\r\n")
        if not wait_for(s, b"Password: ", timeout):
            return None
        s.sendall(name.encode() + b"-secret-pass\r\n")
        if not wait_for(s, MENU, timeout):
            return None
        return time.monotonic() - start
    finally:
        s.close()


def storm(port, connections):
    packet = b"Bob\r\nnot his password\r\n"
    for _ in range(connections):
        try:
            s = connect(port, ATTACKER)
            s.sendall(packet)
            s.close()
        except OSError:
            pass


def hold(port, connections):
    held = []
    for _ in range(connections):
        try:
            held.append(connect(port, ATTACKER))
        except OSError:
            pass
    return held


def guess(port, connections, seconds):
    """Connections guessing Bob's password for `seconds`; guesses answered."""
    answered = [0]
    stop = time.monotonic() + seconds
    lock = threading.Lock()

    def one():
        while time.monotonic() < stop:
            try:
                s = connect(port, ATTACKER)
            except OSError:
                time.sleep(0.1)
                continue
            try:
                while time.monotonic() < stop:
                    if not wait_for(s, b"Name: ", max(0.1, stop - time.monotonic())):
                        break
                    s.sendall(b"Bob\r\n")
                    if not wait_for(s, b"Password: ", max(0.1, stop - time.monotonic())):
                        break
                    s.sendall(b"a guess\r\n")
                    if not wait_for(s, b"not right", max(0.1, stop - time.monotonic())):
                        break
                    with lock:
                        answered[0] += 1
            finally:
                s.close()

    threads = [threading.Thread(target=one) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return answered[0]


def refusal_seconds(port, source, name):
    """Seconds from sending a wrong password for `name` to the refusal."""
    s = connect(port, source)
    try:
        if not wait_for(s, b"Name: ", 30):
            return None
        s.sendall(name.encode() + b"\r\n")
        if not wait_for(s, b"Password: ", 30):
            return None
        start = time.monotonic()
        s.sendall(b"not the password\r\n")
        if not wait_for(s, b"not right", 30):
            return None
        return time.monotonic() - start
    finally:
        s.close()


def timing(program, tries=20):
    """Wrong passwords for names with and without an account, alternately,
    each from an address and for a name not tried before, so no wait after
    failures comes into it: (known, unknown) lists of seconds."""
    known = ["Known%d" % i for i in range(tries)]
    server = Server(program, "connections_per_address = 0\n", names=known)
    seconds = ([], [])
    for i in range(tries):
        for which, name in ((0, known[i]), (1, "Nobody%d" % i)):
            source = "127.0.%d.%d" % (3 + which, 2 + i)
            seconds[which].append(refusal_seconds(server.port, source, name))
    server.stop()
    return seconds


def show(label, seconds):
    figure = "did not log on" if seconds is None else "%.3f s" % seconds
    print("| %s | %s |" % (label, figure))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    print("| attack | real caller's logon |")
    print("|---|---|")

    server = Server(program)
    show("none", logon_seconds(server.port))
    server.stop()

    for label, limits in (("defaults", ""), ("no per-address limit", "connections_per_address = 0\n")):
        server = Server(program, limits)
        began = time.monotonic()
        storm(server.port, 2000)
        sent = time.monotonic() - began
        show("2,000 connections sending a name and a wrong password, closed at once "
             "(%.2f s of sending; %s)" % (sent, label), logon_seconds(server.port))
        server.stop()

    server = Server(program)
    held = hold(server.port, 20)
    show("20 connections from one address held open", logon_seconds(server.port))
    for s in held:
        s.close()
    server.stop()

    for connections in (14, 240):
        server = Server(program, "connections_per_address = 0\n" if connections > 14 else "")
        seconds = 20
        answered = guess(server.port, connections, seconds)
        show("%d connections guessing one account for %d s: %.2f guesses/s answered"
             % (connections, seconds, answered / seconds), logon_seconds(server.port))
        server.stop()

    known, unknown = timing(program)
    print()
    print("| wrong password for | first try | median | slowest |")
    print("|---|---|---|---|")
    for label, figures in (("a name with an account", known), ("a name without one", unknown)):
        ms = sorted(1000 * f for f in figures if f is not None)
        print("| %s | %.0f ms | %.0f ms | %.0f ms |"
              % (label, 1000 * figures[0], ms[len(ms) // 2], ms[-1]))


if __name__ == "__main__":
    main()
