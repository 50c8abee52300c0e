"""The module's classes and the engines its constructor makes.

Prints the fifteen classes in registration order, then a table of Engine(...)
calls with the slot count and max level each engine gets, or the exception
each call raises (the checks run in a fixed order, so a call with several
faults reports the first).
"""

import korvanfhe

CALLS = [
    ("Engine()", lambda: korvanfhe.Engine()),
    ("Engine('parallel', thread_count=2)", lambda: korvanfhe.Engine("parallel", thread_count=2)),
    ("Engine(slot_count=1000)", lambda: korvanfhe.Engine(slot_count=1000)),
    ("Engine(use_bootstrap=True)", lambda: korvanfhe.Engine(use_bootstrap=True)),
    ("Engine(use_multiparty=True)", lambda: korvanfhe.Engine(use_multiparty=True)),
    ("Engine(2)", lambda: korvanfhe.Engine(2)),
    ("Engine(77)", lambda: korvanfhe.Engine(77)),
    ("Engine(slot_count=64, max_level=20)", lambda: korvanfhe.Engine(slot_count=64, max_level=20)),
    ("Engine(14, 1, log_slot_count=10)", lambda: korvanfhe.Engine(14, 1, log_slot_count=10)),
    ("Engine(78)", lambda: korvanfhe.Engine(78)),
    ("Engine(30, use_multiparty=True)", lambda: korvanfhe.Engine(30, use_multiparty=True)),
    ("Engine(slot_count=8193)", lambda: korvanfhe.Engine(slot_count=8193)),
    ("Engine(slot_count=1, max_level=78)", lambda: korvanfhe.Engine(slot_count=1, max_level=78)),
    ("Engine('CPU')", lambda: korvanfhe.Engine("CPU")),
    ("Engine('nope', use_bootstrap=True, use_multiparty=True)",
     lambda: korvanfhe.Engine("nope", use_bootstrap=True, use_multiparty=True)),
    ("Engine(12, 1)", lambda: korvanfhe.Engine(12, 1)),
    ("Engine(14, 0, 'gpu')", lambda: korvanfhe.Engine(14, 0, "gpu")),
    ("Engine(13, 16)", lambda: korvanfhe.Engine(13, 16)),
    ("Engine('gpu', device_id=-1)", lambda: korvanfhe.Engine("gpu", device_id=-1)),
    ("Engine('gpu')", lambda: korvanfhe.Engine("gpu")),
    ("Engine(max_level=5, use_bootstrap=True)", lambda: korvanfhe.Engine(max_level=5, use_bootstrap=True)),
]


def outcome(make):
    try:
        engine = make()
    except Exception as error:  # the table shows every failure as it arrives
        first_line = str(error).splitlines()[0]
        if isinstance(error, TypeError):
            # pybind11 goes on to list every form; the table says how many.
            forms = sum(1 for line in str(error).splitlines() if line.strip()[:1].isdigit())
            first_line = first_line.split(". ")[0] + f" (no form of the {forms} takes these arguments)"
        return f"{type(error).__name__}: {first_line}"
    return f"slot_count {engine.slot_count:>6}, max_level {engine.max_level:>2}"


def main():
    print("classes:", ", ".join(name for name in vars(korvanfhe) if not name.startswith("__")))
    print()
    width = max(len(call) for call, _ in CALLS)
    for call, make in CALLS:
        print(f"{call:<{width}}  {outcome(make)}")
    print()
    engine = korvanfhe.Engine()
    try:
        engine.slot_count = 4
    except AttributeError as error:
        print("engine.slot_count = 4 ->", f"AttributeError: {error}")


if __name__ == "__main__":
    main()
