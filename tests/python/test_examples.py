"""Every script in examples/ runs to its end, and every error it prints is
within what its computation should reach."""

import importlib.util
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

# script: (arguments, the bound of each printed "max error", in order).
# Fresh texts at scale 2^40 decrypt within about 1e-9, products within 1e-8;
# the degree-7 and degree-15 sigmoid series are off by 3e-2 and 1.4e-3 on
# [-8, 8] on their own; a bootstrap at 2 slots comes back within about 4e-5.
CASES = {
    "01_engines.py": ([], []),
    "02_encrypted_arithmetic.py": ([], [1e-6] * 7),
    "03_encrypted_statistics.py": ([], [1e-8] * 4),
    "04_sigmoid_approximation.py": ([], [4e-2, 2e-3]),
    "05_saving_and_loading.py": ([], [1e-6]),
    "06_three_parties.py": ([], [1e-6]),
    "07_parallel_mode.py": ([], [1e-6, 1e-6]),
    "08_bootstrapping.py": (["2"], [1e-4, 1e-4]),
}


def test_every_example_is_listed():
    assert sorted(path.name for path in EXAMPLES.glob("*.py")) == sorted(CASES)


@pytest.mark.parametrize("script", CASES)
def test_example_runs_within_its_errors(script):
    arguments, bounds = CASES[script]
    run = subprocess.run([sys.executable, str(EXAMPLES / script), *arguments], capture_output=True, text=True,
                         timeout=600, check=False)
    assert run.returncode == 0, run.stderr[-3000:]
    if run.stdout.startswith("skipped:"):
        pytest.skip(run.stdout.strip())
    errors = [float(value) for value in re.findall(r"max error ([0-9.e+-]+)", run.stdout)]
    assert len(errors) == len(bounds), run.stdout
    for error, bound in zip(errors, bounds):
        assert error <= bound, run.stdout


def load_example(script):
    spec = importlib.util.spec_from_file_location(script.removesuffix(".py"), EXAMPLES / script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The statistics recipe holds for any count of values, the padding slots left
# out: once the whole padding counted, giving 12217.53 for a variance of 19.48.
@pytest.mark.parametrize("count", [1, 442, 4096])
def test_statistics_recipe_on_fewer_values_than_slots(count):
    import korvanfhe

    statistics = load_example("03_encrypted_statistics.py")
    engine = korvanfhe.Engine(max_level=4)
    sk = engine.create_secret_key()
    x = np.random.default_rng(count).normal(150.0, 4.4, count)
    assert count < engine.slot_count
    mean, variance = statistics.mean_and_variance(engine, engine.encrypt(x, sk), count,
                                                  engine.create_relinearization_key(sk),
                                                  engine.create_rotation_key(sk))
    # Values near 150: the scheme's relative error, about 1e-10, of E[x^2]
    # near 22500 is what the variance (near 19) keeps.
    assert abs(np.real(engine.decrypt(mean, sk)[0]) - x.mean()) < 1e-7
    assert abs(np.real(engine.decrypt(variance, sk)[0]) - x.var()) < 1e-5
