"""The real program against clients that must not reach or lock it: a
program of another OS user, hundreds of idle connections, bodies that never
finish and hundreds of bodies that trickle in.

usage: test_guard.py BINARY
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = VERSION = None

# Asks for "/api/version" and prints what came back (nothing when the
# server closed the connection without a word).
CLIENT = r"""
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
s.sendall(b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
out = b""
while True:
    try:
        b = s.recv(65536)
    except ConnectionResetError:
        break
    if not b:
        break
    out += b
sys.stdout.write(out.decode("latin-1"))
"""


class Guard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def client(self, *prefix):
        done = subprocess.run([*prefix, sys.executable, "-c", CLIENT, str(self.port)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode("latin-1")

    def test_other_user_is_refused_without_a_reply(self):
        if os.geteuid() != 0:
            self.skipTest("a client under another uid needs root (setpriv); not root here")
        if not shutil.which("setpriv"):
            self.skipTest("setpriv is missing")
        other = self.client("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        self.assertEqual(other, "")
        own = self.client()
        self.assertIn('"app":"tolvana"', own)
        self.assertTrue(own.startswith("HTTP/1.1 200 "), own)

    def test_idle_and_slow_clients_do_not_lock_the_service(self):
        idle = []
        slow = []
        try:
            for _ in range(300):
                idle.append(socket.create_connection(("127.0.0.1", self.port), timeout=10))
            newest_opened = time.monotonic()
            head = ("POST /api/sin-accion HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Token: %s\r\n"
                    "Content-Length: 100000\r\n\r\n" % (self.port, self.token)).encode()
            for _ in range(6):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.sendall(head + b'{"a":')
                slow.append(s)
            r = t.request(self.port, "GET", "/api/version")
            self.assertEqual(r.status, 200)
            self.assertRegex(r.body, ('^{"version":"%s","app":"tolvana","instalacion":"[0-9a-f]{16}","ejecucion":"[0-9a-f]{16}"}$'
                                  % re.escape(VERSION)).encode())
            # The answer came while the newest idle connection still waited
            # for its head: it did not wait for the idle ones to be dropped.
            # An order, not a stopwatch (a look without waiting).
            idle[-1].setblocking(False)
            with self.assertRaises(BlockingIOError):
                idle[-1].recv(10)
            # Beyond 256 open connections the longest idle ones were closed;
            # the newest ones are still open (seen above).
            idle[0].settimeout(t.WAIT)
            self.assertEqual(idle[0].recv(10), b"")
            # A connection that sends no request is closed after its wait
            # for a head (15 s), never before: load only makes it later.
            idle[-1].settimeout(t.WAIT)
            self.assertEqual(idle[-1].recv(10), b"")
            self.assertGreater(time.monotonic() - newest_opened, 10)
        finally:
            for s in idle + slow:
                s.close()

    def test_trickling_bodies_do_not_lock_the_service(self):
        # 300 actions of our own user with the token whose bodies come a
        # byte now and then: each one's head was read (its interim 100 came
        # back), so each waits in its body, not in its head.
        head = ("POST /api/sin-accion HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Token: %s\r\n"
                "Connection: close\r\nExpect: 100-continue\r\nContent-Length: 100000\r\n\r\n"
                % (self.port, self.token)).encode()
        slow = []
        try:
            continued = 0
            for _ in range(300):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=t.WAIT)
                slow.append(s)
                s.sendall(head)
                if s.recv(64).startswith(b"HTTP/1.1 100 "):
                    continued += 1
                    s.sendall(b"{")
            self.assertEqual(continued, 300)
            # A new connection is answered while the bodies are unfinished:
            # the newest one still takes the rest of its body afterwards.
            # Bound: 30 s (the client's wait), against bodies that would
            # hold their connections for at least 30 s more.
            r = t.request(self.port, "GET", "/api/version")
            self.assertEqual(r.status, 200)
            self.assertRegex(r.body, ('^{"version":"%s","app":"tolvana","instalacion":"[0-9a-f]{16}","ejecucion":"[0-9a-f]{16}"}$'
                                  % re.escape(VERSION)).encode())
            newest = slow[-1]
            newest.sendall(b" " * 99998 + b"}")
            reply = b""
            while True:
                b = newest.recv(65536)
                if not b:
                    break
                reply += b
            answer = t.Reply(reply)
            self.assertEqual(answer.json(), {"ok": False, "msg": "acción desconocida"})
            # Beyond 256 connections the one silent longest went, unanswered.
            slow[0].settimeout(t.WAIT)
            self.assertEqual(slow[0].recv(10), b"")
        finally:
            for s in slow:
                s.close()


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    VERSION = t.build_version(BINARY)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
