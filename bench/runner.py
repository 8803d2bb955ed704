#!/usr/bin/env python3
"""Runs the command benchmarks of scripts/bench and prints one table.

Each command runs in alternation with its reference (the command first, then
the reference, PAIRS times); a run's CPU time (user + system) and peak
resident memory come from the kernel's accounting of that child alone
(os.wait4). The table shows medians. A ratio is the median of the ratios
within each pair: the two runs of a pair follow each other, so a machine
whose speed drifts over minutes (a shared one) moves both alike.

  runner.py --build DIR --scratch DIR [--quick] [--only SECTION,...]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCUMENT_SIGNALS = 5000
LARGE_SIGNALS = 50000
DOCUMENT_CPU_RATIO = 0.4
DOCUMENT_MEMORY_RATIO = 2.5
LINEAR_RATIO = 12
STARTUP_CPU_RATIO = 2
STARTUP_INSTRUCTIONS = 1_500_000
DETECTOR_CPU_SECONDS = 0.5
# A live run's answers waited for one after another (the X search, then its counts).
SERIAL_DELAY_SECONDS = 0.2
SERIAL_REQUESTS = 2.1
COVERAGE_ITEMS = 10000
LARGE_COVERAGE_ITEMS = 100000
COVERAGE_RECORD_CPU_RATIO = 0.7
COVERAGE_CHECK_CPU_RATIO = 0.35
COVERAGE_MEMORY_RATIO = 3
COVERAGE_LINEAR_RATIO = 11
# Documents with one string field of this many bytes (an article's whole
# text): record, check and a pipeline step hold at most this many times the input.
HUGE_FIELD_BYTES = 60_000_000
HUGE_FIELD_MEMORY_RATIO = 3
# Feed-only runs over FEED_RUN_ITEMS and LARGE_FEED_RUN_ITEMS feed entries
# (50 a feed); the feed reader against a bare expat pass on the smaller set.
FEED_RUN_ITEMS = 10000
LARGE_FEED_RUN_ITEMS = 100000
FEED_RUN_CPU_SECONDS = 3
FEED_RUN_RSS_BYTES = 300_000_000
FEED_RUN_LINEAR_RATIO = 11
FEED_PARSE_RATIO = 1.25
SECTIONS = ("documents", "startup", "detector", "coverage")
# A run past this is stopped and counted as failing its goal (a step whose
# cost grows faster than its input would otherwise hold the runner for hours).
RUN_TIMEOUT_SECONDS = 120


class Timeout(Exception):
    pass


@dataclass
class Sample:
    cpu: float  # seconds, user + system
    rss: int  # bytes


@dataclass
class Row:
    command: str
    samples: list
    reference: str = ""
    ref_samples: list = field(default_factory=list)
    goal: str = ""
    holds: bool = False
    ratio: float = None
    instructions: int = None
    input_bytes: int = None  # shown beside the peak memory
    note: str = ""

    def cpu(self):
        return statistics.median(s.cpu for s in self.samples) if self.samples else None

    def ref_cpu(self):
        return statistics.median(s.cpu for s in self.ref_samples) if self.ref_samples else None

    def rss(self):
        known = [s.rss for s in self.samples if s.rss is not None]
        return max(known) if known else None


def run_child(argv, env=None, cwd=None, timeout=RUN_TIMEOUT_SECONDS, peak_memory=True):
    """Runs argv to completion and returns its own CPU time and peak memory.

    A child's peak memory as wait4 reports it starts from its parent's at the
    fork, which is this interpreter's; so with peak_memory argv runs under GNU
    time, itself small when it forks, and the peak is the one time prints (its
    own CPU time, under a millisecond, is counted in). Without, the command
    runs bare and no peak is known."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as peak:
        if peak_memory:
            argv = ["/usr/bin/time", "-f", "%M", "-o", peak.name] + list(argv)
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=err, env=env, cwd=cwd)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                child.kill()
                os.wait4(child.pid, 0)
                child.returncode = -9
                raise Timeout()
            time.sleep(0.002)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            err.seek(0)
            sys.exit(f"bench: {' '.join(argv)} failed ({child.returncode}):\n"
                     + err.read().decode(errors="replace")[-2000:])
        peak_bytes = int(peak.read().split()[-1]) * 1024 if peak_memory else None
    return Sample(usage.ru_utime + usage.ru_stime, peak_bytes)


def alternated(commands, rounds, env, cwd=None, timeout=RUN_TIMEOUT_SECONDS, peak_memory=True):
    """Runs the commands one after the other, rounds times; the samples of
    each. Only the first command is stopped after the timeout."""
    samples = [[] for _ in commands]
    for _ in range(rounds):
        for i, argv in enumerate(commands):
            samples[i].append(run_child(argv, env, cwd, timeout if i == 0 else
                                        RUN_TIMEOUT_SECONDS, peak_memory))
    return samples


def paired_ratio(ours, theirs):
    """The median of ours / theirs in CPU time, round by round; None without
    a round to compare."""
    ratios = [a.cpu / b.cpu for a, b in zip(ours, theirs) if b.cpu > 0]
    return statistics.median(ratios) if ratios else None


def quiet_env(scratch):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TIDEWIRE_", "CORVANTIS_"))}
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    env.update({"HOME": home, "TIDEWIRE_HOME": os.path.join(home, ".tidewire"),
                "TIDEWIRE_STORE": os.path.join(scratch, "store.db"),
                "TIDEWIRE_IGNORE_DOTENV": "1", "TIDEWIRE_AUTO_UPDATE": "off", "TERM": "dumb"})
    return env


# ---- Documents ------------------------------------------------------------------------


def document_commands(tidewire, scratch, signals, now):
    base = os.path.join(scratch, f"candidates-{signals}.json")
    out = os.path.join(scratch, "out")
    os.makedirs(out, exist_ok=True)
    run_time = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now))
    return [
        ("filter-apply", [tidewire, "filter-apply", "--candidates", base, "--decisions",
                          os.path.join(scratch, f"decisions-{signals}.json"), "--output",
                          os.path.join(out, "relevant.json")]),
        ("cluster", [tidewire, "cluster", "--candidates", base, "--output",
                     os.path.join(out, "clustered.json")]),
        ("origin-apply", [tidewire, "origin-apply", "--candidates", base, "--origins",
                          os.path.join(scratch, f"origins-{signals}.json"), "--run-time",
                          run_time, "--output", os.path.join(out, "targeted.json")]),
        ("run-summary", [tidewire, "run-summary", base, "--output",
                         os.path.join(out, "summary.json")]),
    ]


def document_rows(tidewire, scratch, env, pairs, now, signals, small_signals=None):
    """One row per document command on the file of `signals`, and, with
    small_signals, one growth row per command: each round then also runs the
    command on that smaller file, just before and just after the larger one,
    so that a change in the machine's speed between the two shows less; the
    growth is taken round by round, against the mean of the two.
    Returns the two lists (the second empty without small_signals)."""
    base = os.path.join(scratch, f"candidates-{signals}.json")
    size = os.path.getsize(base)
    jq = ["jq", "-c", ".", base]
    commands = document_commands(tidewire, scratch, signals, now)
    smaller = (document_commands(tidewire, scratch, small_signals, now) if small_signals
               else [(name, None) for name, _ in commands])
    rows, growth_rows = [], []
    for (name, argv), (_, small_argv) in zip(commands, smaller):
        row = Row(f"{name} {signals // 1000}k", [], f"jq -c . ({size / 1e6:.1f} MB)")
        row.input_bytes = size
        row.goal = f"CPU <= {DOCUMENT_CPU_RATIO}x ref, RSS <= {DOCUMENT_MEMORY_RATIO}x input"
        rows.append(row)
        growth = None
        if small_argv:
            growth = Row(f"{name} {signals // 1000}k / {small_signals // 1000}k", [],
                         f"{name} {small_signals // 1000}k CPU",
                         goal=f"<= {LINEAR_RATIO}x (linear: {signals // small_signals}x)")
            growth_rows.append(growth)
        measure_against_reference(
            row, growth, argv, small_argv, jq, pairs, env,
            lambda r: r.ratio <= DOCUMENT_CPU_RATIO and r.rss() <= DOCUMENT_MEMORY_RATIO * size,
            LINEAR_RATIO)
    return rows, growth_rows


def measure_against_reference(row, growth, argv, small_argv, reference, pairs, env, holds,
                              linear_ratio):
    """Fills row (argv against reference, round by round) and, when there is
    one, growth (argv against small_argv, run just before and just after it
    in each round, so that a change in the machine's speed shows less).
    `holds(row)` judges the measured row. A run past the timeout marks both."""
    try:
        if small_argv:
            before, ours, after, ref = alternated([small_argv, argv, small_argv, reference],
                                                  pairs, env)
            small = [Sample((a.cpu + b.cpu) / 2, max(a.rss, b.rss))
                     for a, b in zip(before, after)]
            runs = [ours, ref, small]
        else:
            runs = alternated([argv, reference], pairs, env)
    except Timeout:
        row.note = f"> {RUN_TIMEOUT_SECONDS} s"
        row.ref_samples = [run_child(reference, env)]
        if growth:
            growth.note = row.note
        return
    row.samples, row.ref_samples = runs[0], runs[1]
    row.ratio = paired_ratio(row.samples, row.ref_samples)
    row.holds = holds(row)
    if growth:
        growth.samples, growth.ref_samples = runs[0], runs[2]
        growth.ratio = paired_ratio(growth.samples, growth.ref_samples)
        growth.holds = growth.ratio <= linear_ratio


# ---- Start-up -------------------------------------------------------------------------


def callgrind_instructions(argv, env):
    """Instructions the program executes under callgrind (all threads); None
    without valgrind. Unlike CPU time, the count does not move with the load
    others put on the machine."""
    if not shutil.which("valgrind"):
        return None
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                          + argv, env=env, cwd=ROOT, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected\s*:\s*(\d+)", done.stderr)
    return int(found.group(1)) if found else None


def startup_rows(tidewire, env, pairs):
    rows = []
    for args in (["--version"], ["help"], ["path"]):
        argv = [tidewire] + args
        row = Row("tidewire " + " ".join(args), [], "jq --version")
        # Bare runs: a millisecond of the time wrapper would blur a start-up.
        row.samples, row.ref_samples = alternated([argv, ["jq", "--version"]], pairs, env,
                                                  cwd=ROOT, peak_memory=False)
        row.ratio = paired_ratio(row.samples, row.ref_samples) or float("inf")
        row.instructions = callgrind_instructions(argv, env)
        row.goal = f"CPU <= {STARTUP_CPU_RATIO}x ref, <= {STARTUP_INSTRUCTIONS / 1e6:g}M instr"
        row.holds = row.ratio <= STARTUP_CPU_RATIO and (
            row.instructions is None or row.instructions <= STARTUP_INSTRUCTIONS)
        rows.append(row)
    return rows


# ---- Detector run ---------------------------------------------------------------------


class NewsSearchStandIn:
    """The news-search API on loopback: answers each query with its generated file."""

    def __init__(self, scratch):
        with open(os.path.join(scratch, "queries.txt")) as f:
            queries = [line.strip() for line in f if line.strip()]
        answers = {}
        for i, query in enumerate(queries):
            with open(os.path.join(scratch, "news", f"query-{i}.json"), "rb") as f:
                answers[query] = f.read()

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                query = json.loads(self.rfile.read(length) or b"{}").get("q", "")
                body = answers.get(query, b'{"news": []}')
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.queries = queries
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def detector_row(tidewire, build, scratch, env, pairs, count_instructions):
    server = NewsSearchStandIn(scratch)
    try:
        env = dict(env, CORVANTIS_API_KEY="bench", CORVANTIS_API_BASE=server.url())
        feeds = os.path.join(scratch, "feeds.txt")
        argv = [tidewire, "detector", "run", "--sources", "news_search", "--no-x-news",
                "--no-x-trends", "--depth", "deep", "--feed-file", feeds]
        for query in server.queries:
            argv += ["--topic", query]
        reference = [os.path.join(build, "bench", "expat_pass"), feeds]
        row = Row("detector run (100 feeds x 60, 3 queries)", [], "expat pass over the feeds")
        row.samples, row.ref_samples = alternated([argv, reference], pairs, env)
        if count_instructions:
            row.instructions = callgrind_instructions(argv, env)
    finally:
        server.close()
    row.ratio = paired_ratio(row.samples, row.ref_samples)
    row.goal = f"CPU <= {DETECTOR_CPU_SECONDS} s"
    row.holds = row.cpu() <= DETECTOR_CPU_SECONDS
    return row


def feed_run_argv(tidewire, scratch, items):
    return [tidewire, "detector", "run", "--feed-only", "--depth", "deep", "--feed-file",
            os.path.join(scratch, f"feed-run-{items}.txt")]


def feed_run_rows(tidewire, build, scratch, env, pairs, large):
    """`detector run --feed-only --depth deep` over the generated feed-run
    feeds (50 entries each) against the bare expat pass over the same files;
    with `large`, the 100,000-entry run too and its growth over the
    10,000-entry one, measured as the document rows measure theirs."""
    print("bench: feed-only runs", file=sys.stderr)
    goal = f"CPU <= {FEED_RUN_CPU_SECONDS} s, RSS <= {FEED_RUN_RSS_BYTES / 1e6:g} MB"
    holds = lambda r: r.cpu() <= FEED_RUN_CPU_SECONDS and r.rss() <= FEED_RUN_RSS_BYTES
    expat = os.path.join(build, "bench", "expat_pass")
    rows = []
    for items in [FEED_RUN_ITEMS] + ([LARGE_FEED_RUN_ITEMS] if large else []):
        feeds = os.path.join(scratch, f"feed-run-{items}.txt")
        row = Row(f"detector run --feed-only ({items // 1000}k items)", [],
                  "expat pass over the feeds", goal=goal)
        growth = None
        small_argv = None
        if items != FEED_RUN_ITEMS:
            growth = Row(f"detector run --feed-only {items // 1000}k / {FEED_RUN_ITEMS // 1000}k",
                         [], f"{FEED_RUN_ITEMS // 1000}k run CPU",
                         goal=f"<= {FEED_RUN_LINEAR_RATIO}x (linear: "
                              f"{items // FEED_RUN_ITEMS}x)")
            small_argv = feed_run_argv(tidewire, scratch, FEED_RUN_ITEMS)
        measure_against_reference(row, growth, feed_run_argv(tidewire, scratch, items), small_argv,
                                  [expat, feeds], pairs, env, holds, FEED_RUN_LINEAR_RATIO)
        rows += [row] + ([growth] if growth else [])
    return rows


def feed_parse_row(build, scratch, env, pairs):
    """The feed reader (parseFeed, no entry limit) against a bare expat pass
    over the same files, round by round."""
    feeds = os.path.join(scratch, f"feed-run-{FEED_RUN_ITEMS}.txt")
    row = Row(f"feed parse ({FEED_RUN_ITEMS // 1000}k entries)", [],
              "expat pass over the same bytes",
              goal=f"CPU <= {FEED_PARSE_RATIO}x ref")
    row.samples, row.ref_samples = alternated(
        [[os.path.join(build, "bench", "feed_pass"), feeds],
         [os.path.join(build, "bench", "expat_pass"), feeds]], pairs, env)
    row.ratio = paired_ratio(row.samples, row.ref_samples)
    row.holds = row.ratio <= FEED_PARSE_RATIO
    return row


# ---- Coverage record and check --------------------------------------------------------


def coverage_commands(tidewire, scratch, items):
    """`coverage record` into an empty store (the shell removes the last
    run's store and exec's the program, so the peak is the program's) and
    `coverage check` against a store that already holds the same batch."""
    decisions = os.path.join(scratch, f"coverage-{items}.json")
    fresh = os.path.join(scratch, f"coverage-record-{items}.db")
    recorded = os.path.join(scratch, f"coverage-check-{items}.db")
    record = ["sh", "-c", 'rm -f "$1" "$1-wal" "$1-shm" && shift && exec "$@"', "sh", fresh,
              tidewire, "coverage", "record", "bench", "--input", decisions, "--store", fresh]
    check = [tidewire, "coverage", "check", "bench", "--input", decisions, "--store", recorded]
    return [("coverage record", record), ("coverage check", check)], (decisions, recorded)


def prepare_coverage(tidewire, scratch, env, counts):
    """The tracker, and for each count a store holding that batch for check."""
    config = os.path.join(scratch, "coverage-tracker.json")
    shutil.copy(os.path.join(ROOT, "examples", "tidepool-launch-tracker.json"), config)
    run_child([tidewire, "coverage", "init", "bench", "--config", config, "--force"], env)
    for items in counts:
        _, (decisions, recorded) = coverage_commands(tidewire, scratch, items)
        for path in (recorded, recorded + "-wal", recorded + "-shm"):
            if os.path.exists(path):
                os.remove(path)
        run_child([tidewire, "coverage", "record", "bench", "--input", decisions, "--store",
                   recorded], env)


def coverage_rows(tidewire, scratch, env, pairs, items, small_items=None):
    """One row per coverage command on `items` decisions against `jq -c .`
    on the same file, and with small_items the growth rows, measured as the
    document rows measure theirs. The memory goal holds for the large batch
    only: below it the program's own start-up memory outweighs the input."""
    decisions = os.path.join(scratch, f"coverage-{items}.json")
    size = os.path.getsize(decisions)
    jq = ["jq", "-c", ".", decisions]
    commands, _ = coverage_commands(tidewire, scratch, items)
    smaller = (coverage_commands(tidewire, scratch, small_items)[0] if small_items
               else [(name, None) for name, _ in commands])
    ratios = {"coverage record": COVERAGE_RECORD_CPU_RATIO,
              "coverage check": COVERAGE_CHECK_CPU_RATIO}
    rows, growth_rows = [], []
    for (name, argv), (_, small_argv) in zip(commands, smaller):
        row = Row(f"{name} {items // 1000}k", [], f"jq -c . ({size / 1e6:.1f} MB)")
        row.input_bytes = size
        bounds_memory = items >= LARGE_COVERAGE_ITEMS
        row.goal = f"CPU <= {ratios[name]}x ref" + (
            f", RSS <= {COVERAGE_MEMORY_RATIO}x input" if bounds_memory else "")
        rows.append(row)
        growth = None
        if small_argv:
            growth = Row(f"{name} {items // 1000}k / {small_items // 1000}k", [],
                         f"{name} {small_items // 1000}k CPU",
                         goal=f"<= {COVERAGE_LINEAR_RATIO}x (linear: {items // small_items}x)")
            growth_rows.append(growth)
        measure_against_reference(
            row, growth, argv, small_argv, jq, pairs, env,
            lambda r: r.ratio <= ratios[name] and (
                not bounds_memory or r.rss() <= COVERAGE_MEMORY_RATIO * size),
            COVERAGE_LINEAR_RATIO)
    return rows, growth_rows


def huge_field_rows(tidewire, scratch, env, pairs):
    """`coverage record` and `coverage check` of decisions one of which (an
    alerting one) carries a string of HUGE_FIELD_BYTES, and `filter-apply`
    over candidates one of whose signals does, each against `jq -c .` on
    its input; the goal is peak memory, the CPU ratio is shown for scale."""
    decisions = os.path.join(scratch, "coverage-huge.json")
    store = os.path.join(scratch, "coverage-huge.db")
    candidates = os.path.join(scratch, "candidates-huge.json")
    record = ["sh", "-c", 'rm -f "$1" "$1-wal" "$1-shm" && shift && exec "$@"', "sh", store,
              tidewire, "coverage", "record", "bench", "--input", decisions, "--store", store]
    check = [tidewire, "coverage", "check", "bench", "--input", decisions, "--store", store]
    step = [tidewire, "filter-apply", "--candidates", candidates, "--decisions",
            os.path.join(scratch, "decisions-huge.json"), "--output",
            os.path.join(scratch, "relevant-huge.json")]
    label = f"one {HUGE_FIELD_BYTES // 1_000_000} MB field"
    rows = []
    # check runs after record's last round, so it finds the batch stored.
    for name, argv, path in (("coverage record", record, decisions),
                             ("coverage check", check, decisions),
                             ("filter-apply", step, candidates)):
        size = os.path.getsize(path)
        row = Row(f"{name} ({label})", [], f"jq -c . ({size / 1e6:.1f} MB)",
                  goal=f"RSS <= {HUGE_FIELD_MEMORY_RATIO}x input")
        row.input_bytes = size
        measure_against_reference(row, None, argv, None, ["jq", "-c", ".", path], pairs, env,
                                  lambda r, size=size: r.rss() <= HUGE_FIELD_MEMORY_RATIO * size,
                                  None)
        rows.append(row)
    return rows


# ---- Requests in flight -------------------------------------------------------------------


class LiveSourcesStandIn:
    """Every outside API of a live run on loopback (X, Reddit, Hacker News,
    feeds), each answer held back by `delay` seconds."""

    def __init__(self):
        self.delay = 0.0
        stand_in = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                time.sleep(stand_in.delay)
                body, kind = stand_in.answer(self.path.split("?")[0])
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            request_queue_size = 64  # every request of a run may connect at once
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @staticmethod
    def answer(path):
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 3600))
        if path.endswith(".xml"):
            return (f"<rss version=\"2.0\"><channel><title>Wire</title><item><title>Acme wire "
                    f"{path}</title><link>https://wire.example.org{path}</link></item></channel>"
                    f"</rss>").encode(), "application/rss+xml"
        bodies = {
            "/2/tweets/search/recent": {"data": [{"id": "1", "author_id": "u", "created_at": stamp,
                                                  "text": "acme launch thread"}],
                                        "includes": {"users": [{"id": "u", "username": "r"}]}},
            "/2/tweets/counts/recent": {"data": [{"tweet_count": 3}]},
            "/2/news/search": {"data": [{"id": "n1", "name": "Acme launch story"}]},
            "/search.json": {"data": {"children": []}},
            "/api/v1/search": {"hits": []},
        }
        body = bodies.get(path, {"data": [{"trend_name": "Acme " + path.rsplit("/", 1)[-1]}]})
        return json.dumps(body).encode(), "application/json"

    def url(self, path=""):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def wall_seconds(argv, env):
    started = time.monotonic()
    subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=RUN_TIMEOUT_SECONDS)
    return time.monotonic() - started


def serial_requests_row(tidewire, scratch, env, pairs):
    """How many answers a live run waits for one after another: its wall time
    with every answer held back by SERIAL_DELAY_SECONDS, less its wall time
    undelayed, in units of that delay (round by round, the median). A run
    that asks everything at once waits for two: an X search, then its counts."""
    print("bench: requests in flight", file=sys.stderr)
    server = LiveSourcesStandIn()
    try:
        profile = os.path.join(scratch, "trends-profile.json")
        with open(profile, "w") as f:
            json.dump({"x_trends": {"mode": "location", "woeids": [1, 2, 3, 4, 5]}}, f)
        env = dict(env, X_BEARER_TOKEN="bench", TIDEWIRE_X_API_BASE=server.url(),
                   TIDEWIRE_REDDIT_BASE=server.url(), TIDEWIRE_HN_API_BASE=server.url())
        argv = [tidewire, "detector", "run", "--sources", "x,x_news,x_trends,reddit,hackernews",
                "--profile", profile, "--feed-url", server.url("/feed1.xml"), "--feed-url",
                server.url("/feed2.xml")]
        for query in ("acme launch", "acme recall", "acme outage"):
            argv += ["--topic", query]
        undelayed, delayed = [], []
        for _ in range(pairs):
            server.delay = 0.0
            undelayed.append(wall_seconds(argv, env))
            server.delay = SERIAL_DELAY_SECONDS
            delayed.append(wall_seconds(argv, env))
    finally:
        server.close()
    row = Row("detector run, live, answers +200 ms (3 queries x 4 sources, 2 feeds, 5 WOEIDs)",
              [], f"same run undelayed ({statistics.median(undelayed):.2f} s wall)")
    row.note = f"{statistics.median(delayed):.2f} s wall"
    row.ratio = statistics.median((d - u) / SERIAL_DELAY_SECONDS
                                  for d, u in zip(delayed, undelayed))
    row.goal = f"(wall - ref wall) / 200 ms <= {SERIAL_REQUESTS}"
    row.holds = row.ratio <= SERIAL_REQUESTS
    return row


# ---- The table ------------------------------------------------------------------------


def seconds(value):
    if value is None:
        return "-"
    return f"{value:.2f} s" if value >= 1 else f"{value * 1e3:.1f} ms"


def memory(row):
    peak = row.rss()
    if peak is None:
        return "-"
    shown = f"{peak / 1e6:.1f} MB"
    return shown + (f" ({peak / row.input_bytes:.1f}x input)" if row.input_bytes else "")


def instructions(count):
    if count is None:
        return "-"
    return f"{count / 1e9:.2f}G" if count >= 1e9 else f"{count / 1e6:.2f}M"


def print_table(rows, with_instructions):
    header = ["command", "CPU (median)", "reference", "ref CPU", "ratio (paired)", "peak RSS"]
    if with_instructions:
        header.append("instructions")
    header += ["goal", "holds"]
    table = [header]
    for row in rows:
        cells = [row.command, row.note or seconds(row.cpu()), row.reference,
                 seconds(row.ref_cpu()),
                 "-" if row.ratio is None else f"{row.ratio:.2f}x", memory(row)]
        if with_instructions:
            cells.append(instructions(row.instructions))
        cells += [row.goal, "yes" if row.holds else "no"]
        table.append(cells)
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    for n, cells in enumerate(table):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the Release build directory")
    parser.add_argument("--scratch", required=True, help="where inputs are generated")
    parser.add_argument("--quick", action="store_true",
                        help="fewer repetitions, no 50k documents, no 100k coverage batches")
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="comma-separated sections to run: " + ", ".join(SECTIONS))
    args = parser.parse_args()
    sections = [s for s in args.only.split(",") if s]
    for section in sections:
        if section not in SECTIONS:
            sys.exit(f"bench: unknown section {section} (known: {', '.join(SECTIONS)})")
    for tool in ("jq",):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is missing (scripts/deps installs it)")

    pairs, startup_pairs = (3, 5) if args.quick else (5, 21)
    now = int(time.time()) // 3600 * 3600  # the detector keeps only recent items
    counts = [DOCUMENT_SIGNALS] + ([] if args.quick else [LARGE_SIGNALS])
    if "documents" not in sections:
        counts = []
    coverage_counts = [COVERAGE_ITEMS] + ([] if args.quick else [LARGE_COVERAGE_ITEMS])
    if "coverage" not in sections:
        coverage_counts = []
    feed_runs = [FEED_RUN_ITEMS] + ([] if args.quick else [LARGE_FEED_RUN_ITEMS])
    if "detector" not in sections:
        feed_runs = []
    print("bench: generating inputs", file=sys.stderr)
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_inputs.py"), "--out",
                    args.scratch, "--now", str(now), "--signals", ",".join(map(str, counts)),
                    "--coverage", ",".join(map(str, coverage_counts)),
                    "--feed-runs", ",".join(map(str, feed_runs)),
                    "--huge-field", str(HUGE_FIELD_BYTES if "coverage" in sections else 0)],
                   check=True)

    tidewire = os.path.join(args.build, "tidewire")
    env = quiet_env(args.scratch)
    rows = []
    if "documents" in sections:
        print("bench: documents", file=sys.stderr)
        rows, _ = document_rows(tidewire, args.scratch, env, pairs, now, DOCUMENT_SIGNALS)
        if not args.quick:
            large, growth = document_rows(tidewire, args.scratch, env, 5, now, LARGE_SIGNALS,
                                          DOCUMENT_SIGNALS)
            rows += large + growth
    if "startup" in sections:
        print("bench: start-up", file=sys.stderr)
        rows += startup_rows(tidewire, env, startup_pairs)
    if "detector" in sections:
        print("bench: detector run", file=sys.stderr)
        rows.append(detector_row(tidewire, args.build, args.scratch, env, pairs,
                                 not args.quick))
        rows.append(serial_requests_row(tidewire, args.scratch, env, pairs))
        rows += feed_run_rows(tidewire, args.build, args.scratch, env, pairs, not args.quick)
        rows.append(feed_parse_row(args.build, args.scratch, env, pairs))
    if "coverage" in sections:
        print("bench: coverage", file=sys.stderr)
        prepare_coverage(tidewire, args.scratch, env, coverage_counts)
        rows += coverage_rows(tidewire, args.scratch, env, pairs, COVERAGE_ITEMS)[0]
        if not args.quick:
            large, growth = coverage_rows(tidewire, args.scratch, env, pairs,
                                          LARGE_COVERAGE_ITEMS, COVERAGE_ITEMS)
            rows += large + growth
        rows += huge_field_rows(tidewire, args.scratch, env, pairs)

    print_table(rows, any(row.instructions is not None for row in rows))
    if "detector" not in sections:
        return
    print("\nDetector run, CPU share of each stage (in-process, same inputs):")
    sys.stdout.flush()
    subprocess.run([os.path.join(args.build, "bench", "detector_stages"), "--inputs",
                    args.scratch, "--repeat", str(pairs)], check=True)


if __name__ == "__main__":
    main()
