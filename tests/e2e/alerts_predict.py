#!/usr/bin/env python3
"""The limit alerts that the alert rules predict for channel 11 of an orbsim log (lines
"packet-time channel raw"), printed as the monitor logs them, one a line:

  alerts_predict.py AFTER HOLD DEADBAND REPEAT LOG...

The rules: a new state (in, low, high by the limit test, -20 and 55) is confirmed by
AFTER samples in a row that have it, the first and the last HOLD seconds of packet time
apart; a sample inside the limits counts as in only DEADBAND % of the span inside them
while the channel is out; an alert into a state comes at most once in REPEAT seconds,
one held back then is told at the first sample after that if its state still holds.
Several logs are runs of one monitor one after the other: what a restart keeps (the
confirmed and told states, the last alerts' times) goes on, a run of samples under way
does not."""
import sys
import time

after, hold, deadband, repeat = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
LOW, HIGH = -20.0, 55.0
state, told, candidate, held, run_start = "in", "in", "in", 0, 0
last = {"in": 0, "low": 0, "high": 0}
lines = []
for log in sys.argv[5:]:
    lines.append(None)  # a start
    lines.extend(open(log))
for line in lines:
    if line is None:
        candidate, held = state, 0
        continue
    t, chan, raw = (int(x) for x in line.split())
    if chan != 11:
        continue
    v = (0.04 * raw + 0.0) + -40.0  # the calibration as the monitor adds its terms
    s = "high" if v > HIGH else "low" if v < LOW else "in"
    if s == "in" and state != "in" and deadband > 0:
        margin = (HIGH - LOW) * deadband / 100.0
        if v < LOW + margin or v > HIGH - margin:
            s = state
    if s == state:
        candidate, held = state, 0
    else:
        if s != candidate or held == 0 or t < run_start:
            candidate, held, run_start = s, 0, t
        held += 1
        if held >= after and t - run_start >= hold:
            state, held, candidate = s, 0, s
    if state == told:
        continue
    if last[state] and t < last[state]:
        last[state] = t
    if last[state] and t - last[state] < repeat:
        continue
    when = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
    print("orb5mon: alert %s channel 11 Transmitter temp %s: %.2f degC (limits -20 to 55, was %s)" % (when, state, v, told))
    told = state
    last[state] = t
