"""Under the monitoring agent as it really runs items (tests/agent.py): one pipe for both
streams, the exit status ignored, a 3 s timeout that ends the poll's whole process group. Every
failure reads as not supported, the fetch outlives the polls the agent gives up on, and once
polls come steadily none of them waits for the server."""

import concurrent.futures
import os
import pty
import shlex
import signal
import subprocess
import threading
import time
import unittest

import agent
import harness
import httpstub

AGENT = 4242  # the agent's user, with no name
DOCUMENT = (b'<?xml version="1.0" encoding="UTF-8"?>\n<statistics version="3.11"><server>'
            b'<counters type="nsstat"><counter name="Requestv4">7</counter></counters>'
            b'</server></statistics>\n')
FRESH = '{"zones": {}, "counter": {"Requestv4": "5"}}'


def command(port, *words):
    return shlex.join([harness.CORVANE, *words, "-p", str(port)])


def poll(port, words=("counter", "-c", "Requestv4"), **kw):
    return agent.poll(command(port, *words), **kw)


def herd(n, port, words=("counter", "-c", "Requestv4"), **kw):
    with concurrent.futures.ThreadPoolExecutor(n) as pool:
        return list(pool.map(lambda _: poll(port, words, **kw), range(n)))


def slow(seconds, body=DOCUMENT):
    """A server that renders for `seconds` before it answers."""
    def handler(conn, request):
        time.sleep(seconds)
        conn.sendall(httpstub.response(body=body))
        httpstub.waitclose(conn, limit=5)
    return handler


def never(conn, request):
    httpstub.waitclose(conn)


def atterminal(words):
    """The text a person sees who runs the command at a terminal."""
    main, side = pty.openpty()
    p = subprocess.Popen([harness.CORVANE, *words], stdin=subprocess.DEVNULL, stdout=side,
                         stderr=side)
    os.close(side)
    text = b""
    while True:
        try:
            piece = os.read(main, 65536)
        except OSError:  # the terminal closes with the last process that had it
            break
        if not piece:
            break
        text += piece
    os.close(main)
    p.wait()
    return text.decode().replace("\r\n", "\n")


def fetchprocess():
    """The fetch under way in this sandbox: a process of the binary that leads a session of
    its own."""
    here = os.readlink("/proc/self/ns/mnt")
    for pid in map(int, filter(str.isdigit, os.listdir("/proc"))):
        try:
            if (os.readlink(f"/proc/{pid}/ns/mnt") == here and os.getsid(pid) == pid and
                    os.readlink(f"/proc/{pid}/exe") == os.path.realpath(harness.CORVANE)):
                return pid
        except OSError:
            continue
    return None


class Failures(unittest.TestCase):
    """Every ending without an answer leaves the agent with "not supported", its reason after
    the NUL; at a terminal the same command shows what it always showed."""

    def test_every_failure_is_not_supported(self):
        port = 18301
        # (what, words, server: "fresh" cache file / "broken" one / None for nothing listening /
        # arguments of httpstub.serve, the reason as the agent carries it)
        cases = [
            ("missing argument", ["zonecounter", "-c", "QUERY"], "fresh", "Missing argument"),
            ("no such counter", ["counter", "-c", "Nope"], "fresh", ""),
            ("an action that names no section", ["nosuch", "-c", "x"], "fresh",
             'corvane: the statistics document has no section "nosuch"'),
            ("no action", [], "fresh", "error: the following arguments are required: action"),
            ("an unknown option", ["counter", "-x"], "fresh", "error: unrecognized arguments: -x"),
            ("a cache file that is no document", ["counter", "-c", "Requestv4"], "broken",
             "invalid JSON"),
            ("a port that names none", ["counter", "-c", "Requestv4", "-p", "0"], "fresh",
             "not a TCP port"),
            ("nothing listening", ["counter", "-c", "Requestv4"], None, "Connection refused"),
            ("HTTP GET Failed", ["counter", "-c", "Requestv4"], dict(status=500), "HTTP GET Failed"),
            ("XML not well formed", ["counter", "-c", "Requestv4"], dict(body=b"<statistics"),
             "XML not well formed"),
            ("unknown root tag", ["counter", "-c", "Requestv4"], dict(body=b"<html/>"),
             "Unknown root tag: html"),
            ("unsupported version", ["counter", "-c", "Requestv4"],
             dict(body=b'<statistics version="4.0"/>'), "Unsupported bind statistics version"),
        ]
        cache = harness.cachepath(port)
        for what, words, server, reason in cases:
            with self.subTest(what):
                harness.removecache(cache)
                if server in ("fresh", "broken"):
                    harness.placecache(FRESH if server == "fresh" else "{", path=cache)
                serving = httpstub.serve(port=port, **server) if isinstance(server, dict) else None
                words = words + ["-p", str(port)] if "-p" not in words and words else words
                try:
                    if serving:
                        serving.__enter__()
                    result = agent.poll(shlex.join([harness.CORVANE, *words]))
                    harness.forgetfailure(cache)  # the terminal's run fetches as well
                    seen = atterminal(words)
                finally:
                    if serving:
                        serving.__exit__(None, None, None)
                self.assertFalse(result.supported, result)
                self.assertIn(reason, result.reason)
                self.assertIn(reason, seen)
                self.assertNotIn("\0", seen)

    def test_answers_are_values(self):
        port = 18302
        harness.placecache(FRESH, path=harness.cachepath(port))
        for words, value in [(["counter", "-c", "Requestv4"], "5"),
                             (["json"], '{"counter": {"Requestv4": "5"}}'),
                             (["discoverzones"], '{"data": []}')]:
            with self.subTest(words=words):
                self.assertEqual(poll(port, words).value, value)


class Timeouts(unittest.TestCase):
    """The agent ends a poll at 3 s; the fetch it started goes on, and a server is asked once
    however many polls it keeps waiting."""

    def tearDown(self):
        harness.settle()

    def test_servers_slower_than_the_timeout(self):
        def slowrender():
            port = 18311
            with httpstub.serve(port=port, handler=slow(8)) as stub:
                first = herd(30, port)
                self.assertEqual({r.reason for r in first}, {agent.TIMEOUT})
                harness.settle()
                rendered = time.monotonic()
                self.assertEqual({r.value for r in herd(30, port)}, {"7"})
                time.sleep(max(0, rendered + 5 - time.monotonic()))
                self.assertEqual({r.value for r in herd(30, port)}, {"7"})
                self.assertEqual((len(stub.requests), stub.most), (1, 1))

        def silent():
            # Asked once per run limit: the fetch gives up after 25 s and its failure stands
            # for 10 s; the herds in between cost nothing.
            port = 18312
            began = time.monotonic()
            reasons = []
            with httpstub.serve(port=port, handler=never) as stub:
                while time.monotonic() < began + 42:
                    reasons += [(round(time.monotonic() - began), r.reason) for r in herd(10, port)]
                    time.sleep(2)
                self.assertEqual((len(stub.requests), stub.most), (2, 1))
            failed = f"corvane: no answer from localhost:{port} within 25 s"
            self.assertEqual({r for t, r in reasons if t < 24}, {agent.TIMEOUT})
            self.assertIn(failed, {r for t, r in reasons if 27 < t < 34})

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            for f in [pool.submit(slowrender), pool.submit(silent)]:
                f.result()

    def test_steady_polls_never_wait_once_the_cycle_runs(self):
        port = 18313
        results = []
        lock = threading.Lock()

        def one():
            r = poll(port)
            with lock:
                results.append((started, r))

        with httpstub.serve(port=port, handler=slow(2)) as stub:
            threads = []
            began = time.monotonic()
            while time.monotonic() < began + 130:
                started = time.monotonic() - began
                threads.append(threading.Thread(target=one))
                threads[-1].start()
                time.sleep(0.2)
            for t in threads:
                t.join()
            harness.settle()
            requests, most = len(stub.requests), stub.most
        self.assertEqual({r.value for _, r in results}, {"7"})
        late = [r.seconds for started, r in results if started > 3]
        # A poll that waited for a fetch would take most of the server's 2 s; the sanitized
        # build's runs take several times as long, and a loaded machine's took 1.4 s.
        self.assertLess(max(late), 1.5 if harness.sanitized() else 1, sorted(late)[-5:])
        # One render a cache life or so: at the start, then before each file ends.
        self.assertIn(requests, (2, 3))
        self.assertEqual(most, 1)


class Locks(unittest.TestCase):
    """One fetch at a time, whoever holds the lock and for however long; a fetch that cannot be
    waited for is no failure of the server's."""

    def tearDown(self):
        harness.settle()

    def test_a_stopped_fetch_keeps_the_lock_and_blames_no_server(self):
        port = 18321
        cache = harness.cachepath(port)
        with httpstub.serve(port=port, handler=slow(2)) as stub:
            first = subprocess.Popen(shlex.split(command(port, "counter", "-c", "Requestv4")),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Stopped once it has asked the server.
            while not stub.requests or not (fetcher := fetchprocess()):
                time.sleep(0.01)
            os.kill(fetcher, signal.SIGSTOP)
            waiter = harness.corvane("counter", "-c", "Requestv4", "-p", str(port))
            self.assertEqual((waiter.status, waiter.out, waiter.err), (
                1, "", f"corvane: another run is still fetching from localhost:{port}\n"))
            self.assertFalse(os.path.exists(cache + ".outcome"))
            os.kill(fetcher, signal.SIGKILL)
            first.wait()
            run = harness.corvane("counter", "-c", "Requestv4", "-p", str(port))
            self.assertEqual((run.status, run.out), (0, "7\n"))
            self.assertEqual((len(stub.requests), stub.most), (2, 1))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to poll as another user")
    def test_old_lock_files_and_other_users_holders(self):
        port = 18322
        cache = harness.cachepath(port)
        lock = cache + ".lock"
        with httpstub.serve(port=port, handler=slow(1)) as stub:
            for round in range(3):
                harness.placecache(FRESH, age=120, path=cache)
                # The agent's user made the lock file an hour ago; root takes it and fetches,
                # and a herd of the agent's polls waits for it.
                open(lock, "a").close()
                os.chown(lock, AGENT, AGENT)
                os.utime(lock, (time.time() - 3600,) * 2)
                holder = threading.Thread(target=poll, args=(port,))
                holder.start()
                time.sleep(0.3)
                results = herd(100, port, timeout=10, user=AGENT)
                holder.join()
                self.assertEqual({r.value for r in results}, {"7"})
                self.assertEqual((len(stub.requests), stub.most), (round + 1, 1))


@unittest.skipUnless(os.geteuid() == 0, "needs root to poll as another user")
class Users(unittest.TestCase):
    def test_root_first_then_the_agent(self):
        port = 18331
        cache = harness.cachepath(port)
        own = f"{cache}.{AGENT}"
        with httpstub.serve(port=port, body=DOCUMENT) as stub:
            # Root tries the item by hand; the agent's polls answer from root's file.
            self.assertEqual(poll(port).value, "7")
            self.assertEqual({r.value for r in herd(10, port, user=AGENT)}, {"7"})
            self.assertEqual(len(stub.requests), 1)
            # Once it is stale, the agent's user keeps a file of its own beside root's: one
            # request for each expiry.
            for expired, requests in ((cache, 2), (None, 2), (own, 3)):
                if expired:
                    os.utime(expired, (time.time() - 61,) * 2)
                self.assertEqual({r.value for r in herd(10, port, user=AGENT)}, {"7"})
                self.assertEqual(len(stub.requests), requests)
            self.assertEqual((os.stat(cache).st_uid, os.stat(own).st_uid), (0, AGENT))


if __name__ == "__main__":
    unittest.main()
