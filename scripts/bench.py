#!/usr/bin/env python3
"""Builds and runs the benchmarks of bench/ and prints the table (BENCHMARKS.md explains it).

    scripts/bench.sh                      all scenarios, BENCH_RUNS (3) runs of each repeated figure
    BENCH_ONLY="ack burst" scripts/bench.sh   some of them (or scripts/bench.py ack burst, as root)
    BENCH_QUICK=1 scripts/bench.sh        small sizes and 1 run: to see that everything runs
    BENCH_ONLY=sound BENCH_SOUND_PARTS="latency idle" scripts/bench.sh   parts of the sound's scenario
    scripts/bench.py --list               the scenarios, in the order they run

Runs as root (scripts/bench.sh re-runs itself through sudo): the receiver runs in a network
namespace of its own, joined by a veth pair to a second one that plays the panic button
(10.231.250.0/30), so the benchmark never touches this host's UDP port 4000. It also brings its
own desktop (Xvfb, openbox, trayer, PulseAudio null sink on a free display), so nothing shows up
on, or sounds into, the test rig. The receiver reaches the database server on the host's
loopback through bench-relay. It is built with the preset "bench" (build-bench/). Scratch
databases use the test account of VORLEN_TEST_DB_CONF (or build/test-db.conf, written by
scripts/test-database-account.sh), and the program runs with those settings: the alarms sent by
the benchmark go into the tests' event log (VORLEN_TEST_LOG), never into the operator's VORLEN;
the flood's go into a scratch database. Each scenario's journal is a folder of its own
(XDG_STATE_HOME=build-bench/bench-results/state/SCENARIO).

From the end of the build to the end of the run it holds /tmp/vorlen-machine.lock exclusively,
since it makes network namespaces, and its outage stops the shared database server for 60 s (and
starts it again whatever happens); it waits BENCH_LOCK_WAIT seconds (600) for the lock, and takes
none when its caller holds it already (flock -x /tmp/vorlen-machine.lock scripts/bench.sh). The
burst runs under two caps of the receive queue, the kernel's default net.core.rmem_max and
8 MiB, set for the receiver alone (bench-rmem-cap), never for the machine.

Benchmarks never fail on a number; the exit status says only whether they could run.

Scenarios
---------
A scenario is a module in scripts/benchmarks/ (its name not starting with "_") that offers
run(ctx); adding one is adding a file, and its name is what BENCH_ONLY names. run(ctx) measures,
keeps its raw figures in ctx.results and returns its rows of the table: support.table.Row
(figure, vorlen, floor, ratio, goal), or any sequence of those five cells; None in a cell shows
as "-", an empty string as an empty cell. Medians, ratios and units come from support.table, so
every cell is made the same way. Optional module attributes: RUN_ORDER and TABLE_ORDER (numbers,
default 500: after the others, by name) place it in the run and in the table; the first line of
its docstring is what --list shows. A scenario that cannot go on raises support.BenchError,
which ends the run.

What run(ctx) gets
------------------
    ctx.name            the scenario's name
    ctx.root            the source tree (Path)
    ctx.build           build-bench/ (Path); ctx.bench: build-bench/bench/, the bench programs
    ctx.results         build-bench/bench-results/ (Path): raw figures, vorlen.log, table.md
    ctx.state           results/state/NAME, the scenario's XDG_STATE_HOME (the journal's folder)
    ctx.runs            runs of each repeated figure (BENCH_RUNS, default 3; 1 with BENCH_QUICK)
    ctx.quick           BENCH_QUICK is set; ctx.size(full, quick) picks a size by it
    ctx.env             the programs' environment: the rig's DISPLAY, XDG_RUNTIME_DIR,
                        PULSE_SERVER and VORLEN_RIG_SINK; XDG_CONFIG_HOME (vorlen.conf with the
                        test account), XDG_STATE_HOME (ctx.state), VORLEN_TEST_DB_CONF
    ctx.log_alias       the tests' event log (VORLEN_TEST_LOG), as the test account names it
    ctx.desktop         support.rig.Desktop: sound_stop(), sound_start(), restart_tray()
    ctx.netns           support.rig.Namespaces: RECEIVER and BUTTON (the namespaces' names),
                        RECEIVER_ADDRESS (10.231.250.1), in_receiver(cmd), in_button(cmd),
                        udp_drops(), socket_buffer()
    ctx.receiver        support.receiver.Receiver: start(**env), stop(), reap(), pid, window,
                        visible_window(), close_alarm_window(), journal_bytes(),
                        wait_journal_empty(seconds)
    ctx.relay           support.relay.Relay: start(), stop() (cuts the receiver's connection),
                        hold() and carry() (the link goes silent, as with a hung server, and
                        back; the shared server runs on)
    ctx.server          support.database.Server: wait(), stop(), start() (the driver starts a
                        stopped server again at the end)
    ctx.log(text)       a progress line on standard error ("bench: ...")
    ctx.record(file, line)   appends a line to results/file
    ctx.run(cmd, ...)   runs a program with ctx.env, returns its standard output (see Context.run)
    ctx.button(*args)   bench-button in the button's namespace
    ctx.eventlog(*args) bench-eventlog, once the database server listens
    ctx.spawn(cmd, ...) starts a program in the background (subprocess.Popen), ended at the end of
                        the run unless ctx.end(process) ended it before
and support.procfs (memory, CPU time, age and context switches of a process) to import.
"""

import argparse
import contextlib
import importlib
import os
import pkgutil
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import benchmarks
from benchmarks.support import BenchError, procfs, table
from benchmarks.support.database import Server
from benchmarks.support.lock import MachineLock
from benchmarks.support.receiver import Receiver
from benchmarks.support.relay import Relay
from benchmarks.support.rig import Desktop, Namespaces

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-bench"  # the preset's
RESULTS = BUILD / "bench-results"
LAST = 500


def log(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


class Context:
    """What a scenario gets (see the module's docstring)."""

    def __init__(self, runs, quick, log_alias, env):
        self.root, self.build, self.bench, self.results = ROOT, BUILD, BUILD / "bench", RESULTS
        self.runs, self.quick, self.log_alias, self.env = runs, quick, log_alias, env
        self.name = None
        self.state = None
        self.desktop = Desktop(ROOT)
        self.netns = Namespaces(ROOT)
        self.server = Server(ROOT, log)
        self.relay = Relay(self.bench, Namespaces.RECEIVER)
        self.receiver = Receiver(self)
        self._spawned = []

    def begin(self, name):
        self.name = name
        self.state = self.results / "state" / name
        self.env["XDG_STATE_HOME"] = str(self.state)

    def size(self, full, quick):
        return quick if self.quick else full

    @staticmethod
    def log(text):
        log(text)

    def record(self, file, line):
        with open(self.results / file, "a", encoding="utf-8") as raw:
            print(line, file=raw)

    def run(self, command, *, env=None, stderr=None, check=True, failure_note=None, save=None,
            echo=False, stdin=subprocess.DEVNULL):
        """Runs `command` with ctx.env (and `env` on top) and returns its standard output.
        A failure ends the run, unless check is false or failure_note is given (then that note is
        logged). save: a file in ctx.results that gets the output too; echo: so does standard
        error."""
        environment = dict(self.env, **(env or {}))
        done = subprocess.run([str(part) for part in command], env=environment, stdin=stdin,
                              stdout=subprocess.PIPE, stderr=stderr, text=True, check=False)
        if save:
            (self.results / save).write_text(done.stdout, encoding="utf-8")
        if echo:
            sys.stderr.write(done.stdout)
            sys.stderr.flush()
        if done.returncode != 0:
            if failure_note:
                log(failure_note)
            elif check:
                raise BenchError(f"{Path(str(command[0])).name} {' '.join(map(str, command[1:]))}"
                                 f" failed (exit status {done.returncode})")
        return done.stdout

    def button(self, *args, **kwargs):
        """bench-button ARGS in the button's namespace (its head says what each mode prints)."""
        return self.run(self.netns.in_button([self.bench / "bench-button", *args]), **kwargs)

    def eventlog(self, *args, **kwargs):
        """bench-eventlog ARGS on the host, once the database server listens (its head says what
        each mode prints)."""
        self.server.wait()
        return self.run([self.bench / "bench-eventlog", *args], **kwargs)

    def spawn(self, command, **popen):
        """Starts `command` with ctx.env in the background; its standard output goes to standard
        error unless popen says otherwise."""
        popen.setdefault("stdout", sys.stderr)
        popen.setdefault("env", self.env)
        process = subprocess.Popen([str(part) for part in command], **popen)
        self._spawned.append(process)
        return process

    def end(self, process):
        """Ends a program of spawn() and reaps it: one that reads its standard input from us
        ends at the end of that input (a scratch database is dropped then), any other with
        SIGTERM."""
        if process.stdin is not None and not process.stdin.closed:
            process.stdin.close()
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(timeout=60)
        if process.poll() is None:
            process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if process in self._spawned:
            self._spawned.remove(process)

    def end_all(self):
        for process in list(self._spawned):
            self.end(process)


def discover():
    """The scenario modules of scripts/benchmarks/, by name."""
    found = {}
    for info in pkgutil.iter_modules(benchmarks.__path__):
        if info.ispkg or info.name.startswith("_"):
            continue
        module = importlib.import_module(f"benchmarks.{info.name}")
        if callable(getattr(module, "run", None)):
            found[info.name] = module
    return found


def ordered(modules, attribute):
    return sorted(modules, key=lambda m: (getattr(m, attribute, LAST), m.__name__))


def short_name(module):
    return module.__name__.rpartition(".")[2]


def test_account():
    """The test account's settings file and the event log it names."""
    conf = Path(os.environ.get("VORLEN_TEST_DB_CONF") or ROOT / "build" / "test-db.conf")
    if not os.access(conf, os.R_OK):
        raise BenchError(f"no test database account in {conf}: run scripts/test.sh once, or point "
                         "VORLEN_TEST_DB_CONF at its test-db.conf")
    alias = ""
    for line in conf.read_text(encoding="utf-8").splitlines():
        if line.startswith("database="):
            alias = line.partition("=")[2]
    if not alias or alias.upper() == "VORLEN":
        raise BenchError(f"{conf} names no event log of the tests: run "
                         f"scripts/test-database-account.sh {conf}")
    return conf, alias


def build():
    log("building (-j1)")
    with open(RESULTS / "cmake.log", "w", encoding="utf-8") as output:
        if subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, stdout=output,
                          check=False).returncode != 0:
            raise BenchError(f"cmake --preset bench failed, see {RESULTS / 'cmake.log'}")
    with open(RESULTS / "build.log", "w", encoding="utf-8") as output:
        if subprocess.run(["cmake", "--build", "--preset", "bench", "-j1"], cwd=ROOT, stdout=output,
                          check=False).returncode != 0:
            raise BenchError(f"build failed, see {RESULTS / 'build.log'}")


def bench(chosen):
    started = time.time()
    quick = os.environ.get("BENCH_QUICK", "") not in ("", "0")
    runs = int(os.environ.get("BENCH_RUNS") or (1 if quick else 3))
    shutil.rmtree(RESULTS, ignore_errors=True)
    RESULTS.mkdir(parents=True)
    conf, alias = test_account()
    # The program and bench-eventlog read ~/.config/vorlen/vorlen.conf from here.
    settings = RESULTS / "settings"
    (settings / "vorlen").mkdir(parents=True)
    shutil.copyfile(conf, settings / "vorlen" / "vorlen.conf")
    os.chmod(settings / "vorlen" / "vorlen.conf", 0o600)
    env = dict(os.environ, VORLEN_TEST_DB_CONF=str(conf), XDG_CONFIG_HOME=str(settings))
    build()

    rows = {}
    with contextlib.ExitStack() as stack:
        stack.enter_context(MachineLock(int(os.environ.get("BENCH_LOCK_WAIT") or 600), log))
        # The machine is shared: its load is part of every figure.
        load_before = procfs.load()
        ctx = Context(runs, quick, alias, env)
        stack.callback(ctx.desktop.stop)
        ctx.env.update(ctx.desktop.start())
        stack.callback(ctx.netns.remove)
        ctx.netns.add()
        stack.callback(ctx.relay.stop)
        ctx.relay.start()
        stack.callback(ctx.end_all)
        stack.callback(ctx.receiver.stop)
        stack.callback(lambda: ctx.server.stopped and ctx.server.start())
        for module in ordered(chosen, "RUN_ORDER"):
            ctx.begin(short_name(module))
            rows[module] = list(module.run(ctx) or [])

    lines = ["", *table.render(row for module in ordered(chosen, "TABLE_ORDER")
                               for row in rows[module]), ""]
    note = " (BENCH_QUICK: small sizes, not figures to compare)" if quick else ""
    lines.append(table.machine(started, time.time(), RESULTS, note,
                               load=(load_before, procfs.load())))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    (RESULTS / "table.md").write_text(text, encoding="utf-8")


def main(argv=None):
    scenarios = discover()
    parser = argparse.ArgumentParser(
        description="Builds and runs the benchmarks and prints the table (BENCHMARKS.md).")
    parser.add_argument("only", nargs="*", metavar="SCENARIO",
                        help="run only these (default: those of BENCH_ONLY, else all of them)")
    parser.add_argument("--list", action="store_true", help="name the scenarios and stop")
    args = parser.parse_args(argv)
    if args.list:
        for module in ordered(scenarios.values(), "RUN_ORDER"):
            summary = (module.__doc__ or "").strip().splitlines()
            print(f"{short_name(module):10} {summary[0] if summary else ''}")
        return 0
    names = args.only or os.environ.get("BENCH_ONLY", "").split() or list(scenarios)
    unknown = [name for name in names if name not in scenarios]
    if unknown:
        log(f"no scenario {' '.join(unknown)}; there are: {' '.join(sorted(scenarios))}")
        return 2
    if os.geteuid() != 0:
        log("runs as root: scripts/bench.sh re-runs itself through sudo")
        return 1
    # A stop from outside ends the run like an error: the rig, the namespaces and the receiver
    # go, and a stopped database server is started again.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, lambda number, _: sys.exit(128 + number))
    try:
        bench([scenarios[name] for name in dict.fromkeys(names)])
    except BenchError as error:
        log(str(error))
        return 1
    except KeyboardInterrupt:
        log("stopped")
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
