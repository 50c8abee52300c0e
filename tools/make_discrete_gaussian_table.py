#!/usr/bin/env python3
"""Threshold words of the discrete Gaussian sampler (sigma 3.2, 128-bit).

T_m = floor(2^127 * P(|X| <= m)), m = 0 .. 30, for X over the integers with
weight exp(-x^2 / (2 sigma^2)), normalised over all integers; sigma is the
decimal 3.2. The 31 entries are in breadth-first order of the complete binary
search tree over m; the words are the 31 low words, then the 31 high words.

Prints the initialiser of kDefaultGaussianWords (fhe/math/discrete_gaussian_table.cpp).
With --check FILE it instead verifies that FILE holds exactly these lines.
Only the standard library: decimal arithmetic at two precisions, which must
agree, so no floor is decided by rounding error.
"""

import sys
from decimal import Decimal, localcontext, ROUND_FLOOR

SIGMA = Decimal("3.2")
LEVELS = 5
ENTRIES = 2**LEVELS - 1
TAIL = 400  # exp(-400^2 / 20.48) is far below 2^-127


def thresholds(digits):
    with localcontext() as ctx:
        ctx.prec = digits
        two_sigma_sq = 2 * SIGMA * SIGMA
        rho = [(Decimal(-x * x) / two_sigma_sq).exp() for x in range(TAIL + 1)]
        total = rho[0] + 2 * sum(rho[1:])
        scale = Decimal(2) ** 127
        result, mass = [], Decimal(0)
        for m in range(ENTRIES):
            mass += rho[0] if m == 0 else 2 * rho[m]
            result.append(int((mass / total * scale).to_integral_value(rounding=ROUND_FLOOR)))
        return result


def tree_order():
    """m of each entry: level k holds m = (2i + 1) * 2^(LEVELS - 1 - k) - 1."""
    order = []
    for level in range(LEVELS):
        span = 2 ** (LEVELS - 1 - level)
        order += [(2 * i + 1) * span - 1 for i in range(2**level)]
    return order


def initialiser_lines():
    t = thresholds(100)
    if t != thresholds(160):
        raise SystemExit("precision too low")
    order = tree_order()
    lines = []
    for half, shift in (("low", 0), ("high", 64)):
        for entry, m in enumerate(order):
            word = (t[m] >> shift) & (2**64 - 1)
            lines.append(f"    0x{word:016x}ULL,  // {half} word, entry {entry}, m = {m}")
    return lines


def main():
    lines = initialiser_lines()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as f:
            text = f.read()
        if "\n".join(lines) not in text:
            raise SystemExit(f"{sys.argv[2]}: threshold words differ")
        print("ok")
        return
    print("\n".join(lines))


if __name__ == "__main__":
    main()
