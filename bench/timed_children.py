"""The harness the side-by-side benchmarks share: each contender lives in a
child process of its own, which answers every operation name read from its
stdin with the seconds the operation took; the parent asks its children in
turn and keeps every answer."""

import gc
import json
import os
import statistics
import subprocess
import sys
import time


def serve(contender, repeats=1, warmup=0.0):
    """The child's loop: the fastest of `repeats` timed calls per line read,
    after untimed calls for `warmup` seconds (an idle machine runs its first
    milliseconds of work slowly, idle cores more so)."""
    gc.disable()
    for line in sys.stdin:
        step = getattr(contender, line.strip())
        until = time.perf_counter() + warmup
        while time.perf_counter() < until:
            step()
        best = float("inf")
        for _ in range(repeats):
            start = time.perf_counter()
            result = step()
            best = min(best, time.perf_counter() - start)
            del result
        print(best, flush=True)


def module_environment(module):
    """The environment of a child that imports the module from the folder
    `module` (from PYTHONPATH when it is empty)."""
    env = dict(os.environ)
    if module:
        env["PYTHONPATH"] = os.path.abspath(module)
    return env


class TimedChild:
    """Starts `arguments` (a script and its flags) under `interpreter` (this
    one by default); its first line is a JSON status, "ready" in it when the
    child can be timed."""

    def __init__(self, arguments, operations, env=None, cpus=None, interpreter=None):
        self.process = subprocess.Popen(
            [interpreter or sys.executable, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
            preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        line = self.process.stdout.readline()
        self.status = json.loads(line) if line else {"unavailable": "worker exited while starting"}
        self.times = {name: [] for name in operations}
        if not self.ready:
            self.close()

    @property
    def ready(self):
        return "ready" in self.status

    def time(self, operation):
        self.process.stdin.write(operation + "\n")
        self.process.stdin.flush()
        self.times[operation].append(float(self.process.stdout.readline()))

    def median_ms(self, operation):
        return statistics.median(self.times[operation]) * 1e3 if self.times[operation] else None

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def time_in_turn(children, operations, rounds):
    """Asks every child for every operation, round after round, each
    operation of a round of all children before the next; then closes them.
    The order turns by one child each round, so that no child always comes
    right after the same one (a single-threaded one leaves the other cores
    idle, and cores that idled run slowly for some milliseconds here)."""
    for r in range(rounds):
        shift = r % len(children) if children else 0
        order = children[shift:] + children[:shift]
        for name in operations:
            for child in order:
                child.time(name)
    for child in children:
        child.close()
