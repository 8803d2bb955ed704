#!/usr/bin/env python3
"""Many processes sharing one store: N processes (1, 2, 4, 8) each save mock
runs (`detector run --mock --save`) and record coverage batches (`coverage
record`) in a loop against one PostgreSQL server, and the same loop against
one SQLite file, for comparison. Prints throughput and p99 latency per
operation, checks that nothing was lost, and the server's CPU time per
operation (from which the capacity of one server follows).

The server is a throwaway of this script's own: initdb into a temporary
directory (as the unprivileged `postgres` user when run as root), password
authentication over TCP, a free loopback port; stopped and removed at the end.

With --pooler (PgBouncer installed), the server rows are measured again
through a PgBouncer in session mode in front of the same server, which keeps
server processes between the short-lived commands.

  store_scale.py --program PATH [--seconds S] [--processes 1,2,4,8] [--pooler]
"""

import argparse
import glob
import json
import os
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROFILE = os.path.join(ROOT, "examples", "harborlight-coffee.json")
BATCH_ITEMS = 20
SPEEDUP_GOAL = 1.6
P99_GOAL_SECONDS = 1.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """A PostgreSQL server in a temporary directory, on a free loopback port."""

    def __init__(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin"),
                      key=lambda p: int(p.split("/")[-2]))
        if not bins:
            sys.exit("PostgreSQL is not installed (scripts/deps installs it)")
        self.bin = bins[-1]
        self.as_user = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
        self.dir = tempfile.mkdtemp(prefix="tidewire-store-bench-", dir="/tmp")
        if self.as_user:
            shutil.chown(self.dir, "postgres", "postgres")
        os.chmod(self.dir, 0o700)
        self.password = secrets.token_hex(16)
        self.port = free_port()
        pwfile = os.path.join(self.dir, "pw")
        with open(pwfile, "w") as f:
            f.write(self.password + "\n")
        if self.as_user:
            shutil.chown(pwfile, "postgres", "postgres")
        data = os.path.join(self.dir, "data")
        self.data = data
        self.run("initdb", "-D", data, "-U", "bench", "--auth-host=scram-sha-256",
                 "--auth-local=trust", "--pwfile=" + pwfile, "--no-sync")
        options = (f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1 "
                   "-c fsync=off -c synchronous_commit=off -c max_connections=100")
        self.run("pg_ctl", "-D", data, "-l", os.path.join(self.dir, "log"), "-o", options,
                 "-w", "start")

    def run(self, program, *args):
        subprocess.run(self.as_user + [os.path.join(self.bin, program), *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def create(self, name):
        self.run("psql", "-h", self.dir, "-p", str(self.port), "-U", "bench", "-d", "postgres",
                 "-c", f"CREATE DATABASE {name}")
        return f"postgresql://bench:{self.password}@127.0.0.1:{self.port}/{name}"

    def rows(self, name, sql):
        out = subprocess.run(self.as_user + [os.path.join(self.bin, "psql"), "-h", self.dir,
                                             "-p", str(self.port), "-U", "bench", "-d", name,
                                             "-At", "-c", sql],
                             check=True, capture_output=True, text=True).stdout
        return out.split()

    def cpu_seconds(self):
        """CPU time of the server so far: the postmaster, its live backends,
        and the backends it has reaped."""
        with open(os.path.join(self.data, "postmaster.pid")) as f:
            postmaster = int(f.readline())
        total = 0
        for pid in [postmaster] + children(postmaster):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            total += int(fields[11]) + int(fields[12])  # utime, stime
            if pid == postmaster:
                total += int(fields[13]) + int(fields[14])  # cutime, cstime
        return total / CLOCK_TICKS

    def stop(self):
        try:
            self.run("pg_ctl", "-D", self.data, "-m", "immediate", "stop")
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


class Pooler:
    """PgBouncer in session mode in front of the server, on a free port."""

    def __init__(self, server):
        self.server = server
        self.port = free_port()
        ini = os.path.join(server.dir, "pgbouncer.ini")
        users = os.path.join(server.dir, "pgbouncer-users.txt")
        with open(users, "w") as f:
            f.write(f'"bench" "{server.password}"\n')
        with open(ini, "w") as f:
            f.write(f"[databases]\n* = host=127.0.0.1 port={server.port}\n"
                    f"[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = {self.port}\n"
                    "unix_socket_dir =\nauth_type = scram-sha-256\n"
                    f"auth_file = {users}\npool_mode = session\nmax_client_conn = 200\n"
                    f"default_pool_size = 20\nlogfile = {server.dir}/pgbouncer.log\n"
                    f"pidfile = {server.dir}/pgbouncer.pid\n")
        for path in (ini, users):
            if server.as_user:
                shutil.chown(path, "postgres", "postgres")
        subprocess.run(server.as_user + ["pgbouncer", "-d", ini], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def cpu_seconds(self):
        with open(os.path.join(self.server.dir, "pgbouncer.pid")) as f:
            pid = int(f.read().strip())
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def uri(self, name):
        return f"postgresql://bench:{self.server.password}@127.0.0.1:{self.port}/{name}"

    def stop(self):
        try:
            with open(os.path.join(self.server.dir, "pgbouncer.pid")) as f:
                os.kill(int(f.read().strip()), 15)
        except (OSError, ValueError):
            pass


def children(parent):
    try:
        with open(f"/proc/{parent}/task/{parent}/children") as f:
            return [int(pid) for pid in f.read().split()]
    except OSError:
        return []


def batch_file(scratch, worker, iteration):
    """Coverage decisions: half of them about articles every worker shares."""
    items = []
    for i in range(BATCH_ITEMS):
        own = i % 2 == 0
        url = (f"https://news.test/w{worker}/{iteration}/{i}" if own
               else f"https://news.test/shared/{iteration % 50}/{i}")
        items.append({"url": url, "title": f"Story {i}", "outlet": "News Test",
                      "verdict": "real_feature" if i % 3 == 0 else "mention",
                      "keyword": "Lumen X1", "confidence": "high"})
    path = os.path.join(scratch, f"batch-{worker}-{iteration}.json")
    with open(path, "w") as f:
        json.dump({"items": items}, f)
    return path


def environment(home, store):
    return {"HOME": home, "PATH": "/usr/bin:/bin", "TIDEWIRE_STORE": store,
            "TIDEWIRE_IGNORE_DOTENV": "1", "TIDEWIRE_HOME": os.path.join(home, "tidewire")}


def timed(argv, env):
    started = time.monotonic()
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError(f"{argv[1:3]} failed: {done.stderr.decode().strip()}")
    return time.monotonic() - started


def loop(program, env, scratch, processes, seconds):
    """Each of `processes` workers saves a run and records a batch, again and
    again, for `seconds`. Returns the latencies per operation."""
    latencies = {"run": [], "record": []}
    errors = []
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def worker(index):
        iteration = 0
        while time.monotonic() < deadline:
            batch = batch_file(scratch, index, iteration)
            try:
                run = timed([program, "detector", "run", "--mock", "--save", "--profile",
                             PROFILE], env)
                record = timed([program, "coverage", "record", "scale", "--input", batch], env)
            except RuntimeError as failure:
                with lock:
                    errors.append(str(failure))
                return
            with lock:
                latencies["run"].append(run)
                latencies["record"].append(record)
            iteration += 1

    started = time.monotonic()
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(processes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return latencies, time.monotonic() - started, errors


def p99(values):
    return statistics.quantiles(values, n=100)[98] if len(values) >= 2 else values[0]


def measure(program, backend, store, counts, scratch, processes, seconds, cpu=None):
    """One loop; cpu, when given, reads the server side's CPU seconds so far."""
    home = tempfile.mkdtemp(dir=scratch)
    env = environment(home, store)
    config = os.path.join(home, "tracker.json")
    with open(config, "w") as f:
        json.dump({"keywords": ["Lumen X1"]}, f)
    subprocess.run([program, "coverage", "init", "scale", "--config", config], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    cpu_before = cpu() if cpu else None
    latencies, elapsed, errors = loop(program, env, home, processes, seconds)
    server_cpu = cpu() - cpu_before if cpu else None
    runs, decisions = counts()
    saved = len(latencies["run"])
    lost = (runs != saved) or (decisions != len(latencies["record"]) * BATCH_ITEMS)
    return {"backend": backend, "processes": processes, "ops": 2 * saved,
            "throughput": 2 * saved / elapsed, "p99_run": p99(latencies["run"]),
            "p99_record": p99(latencies["record"]), "lost": lost or bool(errors),
            "errors": errors, "server_cpu_per_op": server_cpu / (2 * saved) if cpu else None}


def connection_cost(program, server, scratch, count=40):
    """The server's CPU time for one command that only connects and reads
    (`detector recent --limit 1`): what every command pays to start."""
    uri = server.create("scale_connect")
    env = environment(tempfile.mkdtemp(dir=scratch), uri)
    subprocess.run([program, "detector", "recent", "--limit", "1"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    before = server.cpu_seconds()
    for _ in range(count):
        subprocess.run([program, "detector", "recent", "--limit", "1"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    return (server.cpu_seconds() - before) / count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--processes", default="1,2,4,8")
    parser.add_argument("--pooler", action="store_true",
                        help="also measure the server through PgBouncer (session mode)")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    levels = [int(n) for n in args.processes.split(",")]
    scratch = tempfile.mkdtemp(prefix="tidewire-store-scale-")
    server = Server()
    pooler = None
    results = []
    try:
        if args.pooler:
            if not shutil.which("pgbouncer"):
                sys.exit("--pooler needs PgBouncer (Debian package pgbouncer)")
            pooler = Pooler(server)
        connect_cpu = connection_cost(program, server, scratch)
        for n in levels:
            database = f"scale_{n}"
            uri = server.create(database)

            def pg_counts(db=database):
                return (int(server.rows(db, "SELECT count(*) FROM monitor_runs")[0]),
                        int(server.rows(db, "SELECT count(*) FROM coverage_decisions")[0]))
            results.append(measure(program, "postgresql", uri, pg_counts, scratch, n,
                                   args.seconds, server.cpu_seconds))
            if pooler:
                pooled = f"pooled_{n}"
                server.create(pooled)

                def pooled_counts(db=pooled):
                    return (int(server.rows(db, "SELECT count(*) FROM monitor_runs")[0]),
                            int(server.rows(db, "SELECT count(*) FROM coverage_decisions")[0]))
                results.append(measure(program, "pgbouncer", pooler.uri(pooled), pooled_counts,
                                       scratch, n, args.seconds,
                                       lambda: server.cpu_seconds() + pooler.cpu_seconds()))
            path = os.path.join(scratch, f"sqlite-{n}.db")

            def sqlite_counts(p=path):
                import sqlite3
                with sqlite3.connect(p) as db:
                    return (db.execute("SELECT count(*) FROM monitor_runs").fetchone()[0],
                            db.execute("SELECT count(*) FROM coverage_decisions").fetchone()[0])
            results.append(measure(program, "sqlite", path, sqlite_counts, scratch, n,
                                   args.seconds))
    finally:
        if pooler:
            pooler.stop()
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    report(results)
    print(f"server CPU of a command that only connects and reads: {connect_cpu * 1000:.1f} ms")


def report(results):
    base = {r["backend"]: r["throughput"] for r in results if r["processes"] == 1}
    print("| store      | processes | operations | ops/s | vs 1 process | p99 run | p99 record |"
          " server CPU / op | lost | goal | holds |")
    print("|------------|-----------|------------|-------|--------------|---------|------------|"
          "-----------------|------|------|-------|")
    for r in results:
        speedup = r["throughput"] / base[r["backend"]] if base.get(r["backend"]) else None
        goal, holds = "", ""
        if r["backend"] == "postgresql" and r["processes"] == 8:
            goal = f">= {SPEEDUP_GOAL}x, p99 < {P99_GOAL_SECONDS:g} s, none lost"
            holds = "yes" if (speedup >= SPEEDUP_GOAL and not r["lost"] and
                              max(r["p99_run"], r["p99_record"]) < P99_GOAL_SECONDS) else "no"
        cpu = f"{r['server_cpu_per_op'] * 1000:.1f} ms" if r["server_cpu_per_op"] else "-"
        print(f"| {r['backend']:<10} | {r['processes']:>9} | {r['ops']:>10} | "
              f"{r['throughput']:5.1f} | {speedup:11.2f}x | {r['p99_run'] * 1000:4.0f} ms | "
              f"{r['p99_record'] * 1000:7.0f} ms | {cpu:>15} | {'yes' if r['lost'] else 'no':<4} |"
              f" {goal} | {holds} |")
        for error in r["errors"][:3]:
            print("  error:", error)


if __name__ == "__main__":
    main()
