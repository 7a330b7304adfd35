#!/usr/bin/env python3
"""One summary of what the client costs, each figure beside its baseline measured in the same run
of the benchmark that owns it, as the median of its repetitions with their range; the ratio is
of the medians:
    start-up to the first answer     bench_shell_program_start  (a bare WebKitGTK page)
    memory (PSS) of all processes    bench_shell_program_start  (a bare WebKitGTK page)
    idle CPU per minute              bench_controller_idle      (a sleeping process)
    CPU per call-minute, SRTP + echo cancelling + noise suppression
                                     bench_voicekit_call        (the library calls alone)
Usage: bench_summary.py <folder of the build>. Runs the benchmarks under the current display;
exits non-zero when one fails or reports an error."""
import json
import os
import statistics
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
    """The repetitions of each case of one benchmark program, by case name."""
    out = os.path.join(folder, os.path.basename(program) + ".json")
    done = subprocess.run([os.path.join(build, program), "--benchmark_filter=" + cases,
                           "--benchmark_out=" + out, "--benchmark_out_format=json"],
                          env=dict(os.environ, ZOR_BINARY_DIR=build), stdout=sys.stderr)
    with open(out) as data:
        runs = {}
        for entry in json.load(data)["benchmarks"]:
            if entry.get("run_type", "iteration") == "iteration":
                runs.setdefault(entry["run_name"].split("/")[0], []).append(entry)
    return done.returncode, runs


def spread(entries, figure):
    """Median, lowest and highest of a figure over the repetitions."""
    values = [entry[figure] for entry in entries]
    return statistics.median(values), min(values), max(values)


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
            errors = [entry.get("error_message") for entries in pair if entries for entry in entries
                      if entry.get("error_occurred")]
            if not all(pair) or errors:
                failed = True
                lines.append("%-36s error: %s" % (what, errors or "case missing"))
                continue
            (value, low, high), (base, base_low, base_high) = (spread(entries, figure) for entries in pair)
            ratio = "%.2fx" % (value / base) if base > 0 else "-"
            lines.append("%-36s %10.3f %-3s %-19s %10.3f %-3s %-19s %7s  (%s against %s, %d runs)" % (
                what, value, unit, "(%.3f-%.3f)" % (low, high), base, unit, "(%.3f-%.3f)" % (base_low, base_high),
                ratio, measured, baseline, len(pair[0])))
    print("%-36s %14s %-19s %14s %-19s %7s" % ("measure", "client median", "(range)", "baseline median", "(range)",
                                              "ratio"))
    print("\n".join(lines))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
