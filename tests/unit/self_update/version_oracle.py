"""Compares the program's version parsing with Python's int(), which reads
version pieces by the same rules (signs, Unicode decimal digits, single
underscores between digits, blanks around)."""
import json
import random
import subprocess
import sys

LIMIT = 2 ** 127


def oracle(text):
    rest = text.strip().lstrip("v")
    parts = []
    for piece in rest.split("."):
        try:
            value = int(piece)
        except ValueError:
            return [0]
        if not -LIMIT <= value < LIMIT:
            return [0]
        parts.append(value)
    return parts


TABLE = [
    "0.5.27", "v0.5.27", "vvv1.2", "V1.2", " 1.2 ", "\u3000 1.2\xa0", "1..2", "", ".", "1.",
    ".1", "None", "1_000.2", "_1", "1_", "1__0", "1_0_0", "+1.-2", "+-1", "- 1", "1 .2", " 1 . 2 ",
    "1.2beta", "0x10", "00012.0", "\u0663.\u0968", "\uff11\uff12.\u0e55", "\U0001d7ce\U0001d7d9",
    "\u00b2", "\u2460", "1.\u0661_\u0662", str(LIMIT - 1), str(LIMIT), "-" + str(LIMIT),
    "-" + str(LIMIT + 1), "9" * 39, "9" * 40, "1" + "0" * 38, "1.2.3.4.5.6.7.8", "v", "1\t.\n2",
    "1.2\x0b", "\x0c1", "\u200b1", "1\u00a0_0",
]

ALPHABET = list("0123456789_+-. vVa\t") + ["\u0660", "\u0669", "\u0966", "\uff10", "\uff19",
                                           "\U0001d7ce", "\u00a0", "\u2003", "\u00b9", "\u0e50"]


def random_cases(rng, count):
    out = []
    for _ in range(count):
        n = rng.randint(0, 12)
        out.append("".join(rng.choice(ALPHABET) for _ in range(n)))
    for _ in range(200):  # long digit runs around the 128-bit bounds
        digits = str(rng.randint(LIMIT - 10 ** 6, LIMIT + 10 ** 6))
        out.append(rng.choice(["", "-", "+"]) + digits + rng.choice(["", ".1", "_0"]))
    return out


def main():
    probe = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 24)
    cases = TABLE + random_cases(rng, 5000)
    given = "".join(json.dumps(c) + "\n" for c in cases)
    out = subprocess.run([probe], input=given.encode(), capture_output=True, check=True)
    got = out.stdout.decode().splitlines()
    assert len(got) == len(cases), (len(got), len(cases))
    bad = [(c, g, oracle(c)) for c, g in zip(cases, got) if json.loads(g) != oracle(c)]
    for c, g, want in bad[:20]:
        print("MISMATCH %r: got %s, int() gives %s" % (c, g, want))
    print("%d cases, %d mismatches" % (len(cases), len(bad)))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
