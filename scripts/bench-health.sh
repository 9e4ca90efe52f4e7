#!/usr/bin/env bash
# What dead controllers cost the live ones on a paced 9600-baud line:
# drelk-sim paces every frame and the silence after it, serving only the
# live slaves; drelk-host runs a site of devices on slaves 1 to N with the
# devices' own pauses and a 1 s interval for SECONDS, then is stopped. Per
# run: the live devices' first round (from the start) and the median of
# their later rounds, the worst live device of each; beside the same live
# devices alone on the line. Then a control's wait on a busy line: from the
# host issuing it to the simulator receiving its write, beside one
# exchange's line time.
# Usage: bench-health.sh BIN_DIR [SECONDS]   (default 20; the figures in
# docs/performance.md are from 120)
set -euo pipefail
bin=$1
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$bin" "$seconds" "$work" <<'EOF'
import json, os, re, select, signal, statistics, subprocess, sys, time

bin_dir, seconds, work = os.path.abspath(sys.argv[1]), float(sys.argv[2]), sys.argv[3]

def site(devices, path):
    entries = [{"data_id": i, "slave": i,
                "settings": {"appSetting": {"index": i, "meter": (i - 1) % 10 + 1}}}
               for i in range(1, devices + 1)]
    with open(path, "w") as f:
        json.dump({"line": {"serial": "PTY"}, "interval_s": 1, "devices": entries}, f)

def start_sim(live):
    args = [os.path.join(bin_dir, "drelk-sim"), "--pace", "--static"]
    for s in range(1, live + 1):
        args += ["--slave", str(s)]
    sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return sim, sim.stdout.readline().strip()

def run(devices, live, host_args=(), until=None):
    """Runs the host for `seconds` (or until a line matches `until`); its
    standard error lines with the time each came, from its start."""
    sim, pty = start_sim(live)
    path = os.path.join(work, "site.json")
    site(devices, path)
    with open(path) as f:
        text = f.read().replace("PTY", pty)
    with open(path, "w") as f:
        f.write(text)
    host = subprocess.Popen([os.path.join(bin_dir, "drelk-host"), "--site", path, *host_args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            cwd=work)
    begun = time.monotonic()
    lines = []
    streams = {host.stderr: "host", sim.stderr: "sim"}
    while time.monotonic() - begun < seconds:
        ready, _, _ = select.select(list(streams), [], [], 0.5)
        for stream in ready:
            line = stream.readline()
            if line:
                lines.append((time.monotonic() - begun, streams[stream], line.rstrip("\n")))
        if until and any(re.search(until, l) for _, _, l in lines):
            break
    host.send_signal(signal.SIGTERM)
    _, rest = host.communicate(timeout=60)
    lines += [(time.monotonic() - begun, "host", l) for l in rest.splitlines()]
    sim.terminate()
    sim.wait()
    return lines

# A site of one device names none.
ROUND = re.compile(r"drelk-host: (?:device (\d+): )?round (\d+) completed in ([0-9.]+) s")

def live_rounds(devices, live):
    first, later = [], []
    by_device = {}
    for _, who, line in run(devices, live):
        m = ROUND.search(line)
        device = int(m.group(1) or 1) if m else 0
        if who == "host" and m and device <= live:
            by_device.setdefault(device, []).append(float(m.group(3)))
    for d in range(1, live + 1):
        rounds = by_device.get(d, [])
        if rounds:
            first.append(rounds[0])
        if len(rounds) > 1:
            later.append(statistics.median(rounds[1:]))
    missing = [d for d in range(1, live + 1) if d not in by_device]
    return max(first, default=float("nan")), max(later, default=float("nan")), missing

print(f"== live devices' rounds, paced 9600 baud, {seconds:.0f} s each run")
print("| Run | first round (worst live device) | median later round (worst) | × alone |")
print("|---|---|---|---|")
for devices, live in [(10, 10), (15, 10), (1, 1), (15, 1)]:
    first, later, missing = live_rounds(devices, live)
    if devices == live:
        alone = (first, later)
        ratio = ""
    else:
        ratio = f"{first / alone[0]:.2f} / {later / alone[1]:.2f}"
    name = f"{live} live alone" if devices == live else f"{live} live, {devices - live} dead"
    note = f" (no round from devices {missing})" if missing else ""
    print(f"| {name}{note} | {first:.2f} s | {later:.2f} s | {ratio} |")

# A control on a busy line: 15 live devices, one control after device 8's
# first round; its write is 8 bytes out and 8 back at 9600 baud, with the
# silences: about 24 ms of line time.
lines = run(15, 15, ["--control", "8/206 290 265"], until=r"register 290 written")
issued = next((t for t, who, l in lines if who == "host" and "device 8: control 206" in l), None)
written = next((t for t, who, l in lines if who == "sim" and "register 290 written" in l), None)
print()
print("== a control on a line with 15 devices busy")
if issued is None or written is None:
    print("control not seen:", issued, written)
else:
    print(f"from the host issuing it to the simulator taking its write: {(written - issued) * 1000:.1f} ms")
EOF
