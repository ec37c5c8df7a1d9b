#!/usr/bin/env python3
"""How far the same-pitch slow sound (a chain of atempo) runs from its plan.

    bench/atempo_lag.py [--phases N] [--speeds 0.1,0.35,...] [--study]

The chain is built as the render builds it for a stretch from s to e at
speed v: the clip's sound from s - lead (silence first when s < lead), its
pieces through atempo (0.5 repeated while the speed is below 0.5, then the
rest). The plan puts a moment tau of the chain's input at output time
tau / v; the chain delivers it earlier, at (tau - L) / v. L, in seconds of
input, is what the render must subtract: this prints it per speed.

Each measured click is 4 ms long; its place is where its energy lands: the
energy-weighted mean time of the output around it, against the same mean of
the input click. The clicks are spread over many phases (their offsets from
the filter's 2,048-sample windows differ by a prime number of samples), so
the figures cover every place a click can fall. Real ffmpeg, generated
sound, no timing: the same run prints the same figures.

With --burst the clicks become 60 ms bursts of a steady 440 Hz tone: the
lag is the sound's as much as the chain's (a click is held early by the
windows' search, a steady sound is not), see bench/README.md.

With --study it also shows what L depends on: the lead before the stretch
(0.2 s of sound, 0.05 s of sound then silence, none), what lies under the
clicks (silence or a quiet noise), and the chain's stages.
"""
import argparse
import array
import os
import statistics
import subprocess
import sys
import tempfile

RATE = 48000
LEAD = 0.2           # the sound the render gives the chain before the stretch
CLICK = 0.004        # seconds
SPACING = 0.2        # input seconds between clicks: far wider than a window
FIRST = 0.4          # the first click, input seconds from the clip's start
STEP = 97            # samples each click moves against the 2,048-sample grid
CODED = False        # --coded: through AAC before and after, as a render
BURST = False        # --burst: 60 ms bursts of a steady tone instead of clicks

# The speeds the program plays: slow parts from 0.1 to 0.9, ramps at
# (1 + slow) / 2 (0.55 to 0.95), and the stages' edges around 0.5 and 0.25.
SPEEDS = [0.1, 0.12, 0.125, 0.15, 0.2, 0.245, 0.25, 0.3, 0.35, 0.4, 0.45, 0.49, 0.5, 0.55,
          0.6, 0.675, 0.75, 0.8, 0.9, 0.95, 0.99]


def atempo_steps(v):
    steps = []
    x = v
    while 0 < x < 0.5:
        steps.append(0.5)
        x *= 2
    steps.append(x)
    return steps


def clicks_expr(n, background):
    """An aevalsrc expression: n clicks, click k at FIRST + k * SPACING + k * STEP samples."""
    starts = [FIRST + k * SPACING + (k * STEP) / RATE for k in range(n)]
    # Sums of between(): one click each, 0.8 full scale, 4 ms.
    terms = "+".join(f"between(t,{a:.6f},{a + CLICK - 0.5 / RATE:.6f})" for a in starts)
    expr = f"0.8*({terms})"
    if BURST:
        # Steady sound instead of a click: a 440 Hz tone as long as CLICK.
        expr = f"0.5*sin(2*PI*440*t)*({terms})"
    if background == "noise":
        # A quiet white noise under the clicks (a recording is never
        # silent), 30 dB below them; random(0) starts from the same seed
        # every run.
        expr += "+0.025*(2*random(0)-1)"
    return expr, starts


def run_chain(v, n, lead_sound, background, steps=None):
    """The chain's output for n clicks, as mono f32 samples, and the click starts."""
    expr, starts = clicks_expr(n, background)
    length = starts[-1] + 0.5
    s = FIRST - 0.1  # the stretch starts before the first click
    lead = min(LEAD, lead_sound)
    parts = [f"atrim=start={s - lead:.6f}:end={length:.6f}", "asetpts=PTS-STARTPTS"]
    missing = round((LEAD - lead) * RATE)
    if missing > 0:
        parts.append(f"adelay=delays={missing}S:all=1")
    for k, x in enumerate(steps or atempo_steps(v)):
        parts.append(f"atempo={x:.4f}" if k + 1 == len(steps or atempo_steps(v)) else "atempo=0.5")
    graph = ",".join(parts)
    source = ["-f", "lavfi", "-i", f"aevalsrc='{expr}':s={RATE}:d={length + 0.1:.3f}"]
    if not CODED:
        out = subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", *source, "-af", graph,
                              "-ac", "1", "-f", "f32le", "-"],
                             check=True, capture_output=True).stdout
    else:
        # As a render meets it: the sound recorded as AAC in an MP4, the
        # result encoded as AAC again, then read back.
        with tempfile.TemporaryDirectory() as work:
            recorded, made = os.path.join(work, "in.m4a"), os.path.join(work, "out.m4a")
            subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", *source, "-ac", "2",
                            "-c:a", "aac", "-b:a", "192k", recorded], check=True)
            subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-i", recorded, "-af",
                            graph, "-c:a", "aac", "-b:a", "192k", made], check=True)
            out = subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-i", made, "-ac", "1",
                                  "-f", "f32le", "-"], check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(out)
    # Input time of each click, from the chain's input start (the lead's
    # silence included), at its energy's mean: the middle of the click.
    taus = [LEAD + (a - s) + CLICK / 2 - 0.5 / RATE for a in starts]
    return samples, taus


def centroid(samples, centre, half):
    a = max(0, int(centre - half))
    b = min(len(samples), int(centre + half))
    weight = moment = 0.0
    for k in range(a, b):
        e = samples[k] * samples[k]
        weight += e
        moment += e * k
    return moment / weight if weight > 0 else None


def measure(v, n, lead_sound=LEAD, background="silence", steps=None, skip=2):
    """L for each click (seconds of input), the first `skip` clicks left out."""
    samples, taus = run_chain(v, n, lead_sound, background, steps)
    lags = []
    for tau in taus[skip:]:
        # The click's echoes spread over about a window of input (43 ms):
        # read 80 ms of input either side of its plan.
        at = centroid(samples, tau / v * RATE, 0.08 / v * RATE)
        if at is None:
            continue
        lags.append(tau - at / RATE * v)
    return lags


def summary(values):
    ms = [x * 1000 for x in values]
    return (f"median {statistics.median(ms):6.2f}  min {min(ms):6.2f}  max {max(ms):6.2f}  "
            f"middle {(min(ms) + max(ms)) / 2:6.2f}  spread {max(ms) - min(ms):5.2f} ms")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--phases", type=int, default=24, help="clicks (phases) per speed")
    p.add_argument("--speeds", default=",".join(str(x) for x in SPEEDS))
    p.add_argument("--study", action="store_true")
    p.add_argument("--under", default="silence", choices=["silence", "noise", "both"],
                   help="what lies under the clicks (both: the two pooled)")
    p.add_argument("--table", default="", help="speed:lag_ms pairs to show what remains")
    p.add_argument("--coded", action="store_true",
                   help="the sound as AAC before the chain and after it, as in a render")
    p.add_argument("--burst", action="store_true",
                   help="60 ms bursts of a 440 Hz tone in place of the clicks")
    args = p.parse_args()
    global CODED, BURST, CLICK
    CODED = args.coded
    if args.burst:
        BURST, CLICK = True, 0.06
    speeds = [float(x) for x in args.speeds.split(",")]
    n = args.phases + 2

    table = []
    if args.table:
        table = sorted((float(a), float(b) / 1000) for a, b in
                       (pair.split(":") for pair in args.table.split(",")))

    def from_table(v):
        # On the straight line between the table's speeds around v that
        # have as many stages as v (no line across a stage's edge).
        rows = [r for r in table if len(atempo_steps(r[0])) == len(atempo_steps(v))]
        below = [r for r in rows if r[0] <= v]
        above = [r for r in rows if r[0] >= v]
        if not below:
            return above[0][1] if above else 0.0
        if not above or above[0][0] == below[-1][0]:
            return below[-1][1]
        (x0, y0), (x1, y1) = below[-1], above[0]
        return y0 + (y1 - y0) * (v - x0) / (x1 - x0)

    print(f"L: input ms the chain runs ahead of tau / v ({args.phases} phases per speed, "
          f"clicks over {args.under})")
    for v in speeds:
        unders = ["silence", "noise"] if args.under == "both" else [args.under]
        lags = [x for under in unders for x in measure(v, n, background=under)]
        line = f"v={v:<6} stages={len(atempo_steps(v))}  {summary(lags)}"
        if table:
            left = [(x - from_table(v)) / v for x in lags]
            line += f"   after table, output ms: {summary(left)}"
        print(line, flush=True)

    if not args.study:
        return
    print("\nwhat precedes the stretch, and what lies under the clicks:")
    for v in [0.5, 0.35, 0.25, 0.8]:
        for lead_sound, bg in [(LEAD, "silence"), (LEAD, "noise"), (0.05, "noise"),
                               (0.0, "noise")]:
            print(f"v={v:<5} lead sound {lead_sound:4.2f} s  {bg:7}  "
                  f"{summary(measure(v, n, lead_sound, bg))}", flush=True)
    print("\none stage alone (atempo=x), and stages in a chain:")
    for steps in [[0.5], [0.5, 0.5], [0.5, 0.5, 0.5], [0.7], [0.9], [0.5, 0.7], [0.5, 0.5, 0.8]]:
        v = 1.0
        for x in steps:
            v *= x
        print(f"{'+'.join(str(x) for x in steps):14} v={v:<7.4f} "
              f"{summary(measure(v, n, steps=steps))}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
