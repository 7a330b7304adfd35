#!/usr/bin/env python3
"""One summary of what the client costs, each figure beside its baseline measured in the same run
of the benchmark that owns it:
    start-up to the first answer     bench_shell_program_start  (a bare WebKitGTK page)
    memory (PSS) of all processes    bench_shell_program_start  (a bare WebKitGTK page)
    idle CPU per minute              bench_controller_idle      (a sleeping process)
    CPU per call-minute, SRTP + echo cancelling + noise suppression
                                     bench_voicekit_call        (the library calls alone)
Usage: bench_summary.py <folder of the build>. Runs the benchmarks under the current display;
exits non-zero when one fails or reports an error."""
import json
import os
import subprocess
import sys
import tempfile

# (what, program, benchmarks to run, the measured case, its baseline, figure, unit)
MEASURES = [
    ("start-up to first answer", "bench/shell/bin/bench_shell_program_start", "FirstAnswer_",
     "FirstAnswer_Program", "FirstAnswer_Baseline", "real_time", "ms"),
    ("memory of all processes", "bench/shell/bin/bench_shell_program_start", "FirstAnswer_",
     "FirstAnswer_Program", "FirstAnswer_Baseline", "PSS_MiB", "MiB"),
    ("idle CPU per minute", "bench/controller/bench_controller_idle", "Idle_Baseline|Idle_InterfacesUp",
     "Idle_InterfacesUp", "Idle_Baseline", "cpu_s_per_min", "s"),
    ("CPU per call-minute (SRTP+AEC+NS)", "bench/voicekit/bench_voicekit_call",
     "CallMinute_Baseline|CallMinute_G711SrtpAecNs", "CallMinute_G711SrtpAecNs", "CallMinute_Baseline",
     "cpu_s_per_call_min", "s"),
]


def run(build, program, cases, folder):
    """The runs of one benchmark program by name (the first run of each)."""
    out = os.path.join(folder, os.path.basename(program) + ".json")
    done = subprocess.run([os.path.join(build, program), "--benchmark_filter=" + cases,
                           "--benchmark_out=" + out, "--benchmark_out_format=json"],
                          env=dict(os.environ, ZOR_BINARY_DIR=build), stdout=sys.stderr)
    with open(out) as data:
        runs = {}
        for entry in json.load(data)["benchmarks"]:
            runs.setdefault(entry["run_name"].split("/")[0], entry)
    return done.returncode, runs


def main():
    build = os.path.abspath(sys.argv[1])
    failed = False
    results = {}
    lines = []
    with tempfile.TemporaryDirectory(prefix="zor-bench-summary-") as folder:
        for what, program, cases, measured, baseline, figure, unit in MEASURES:
            if (program, cases) not in results:
                results[program, cases] = run(build, program, cases, folder)
            code, runs = results[program, cases]
            failed |= code != 0
            pair = [runs.get(measured), runs.get(baseline)]
            if any(entry is None or entry.get("error_occurred") for entry in pair):
                failed = True
                lines.append("%-36s error: %s" % (what, [entry and entry.get("error_message") for entry in pair]))
                continue
            value, base = (entry[figure] for entry in pair)
            ratio = "%.2fx" % (value / base) if base > 0 else "-"
            lines.append("%-36s %10.3f %-3s %10.3f %-3s %8s  (%s against %s)" % (
                what, value, unit, base, unit, ratio, measured, baseline))
    print("%-36s %14s %14s %8s" % ("measure", "client", "baseline", "ratio"))
    print("\n".join(lines))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
