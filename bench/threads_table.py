#!/usr/bin/env python3
"""Thread-scaling table from bench_threads runs, one JSON file per count.

usage: threads_table.py T1.json T2.json ...   (files named <T>.json)

For each kernel: its time at each count, its speed-up over one thread, and
its time over each peer's at the same count beside the same ratio at one
thread (the goal: a ratio no worse than at one thread).
"""
import json
import os
import sys

PEERS = {
    "BM_Product": ["BM_ProductBlas", "BM_ProductEigen"],
    "BM_Inverse": ["BM_InverseLapack", "BM_InverseEigen"],
    "BM_Transpose": ["BM_TransposeEigen"],
    "BM_SparseAx": ["BM_SparseAxEigen"],
    "BM_SparseAtY": ["BM_SparseAtYEigen"],
    "BM_LsqrStep": ["BM_LsqrStepEigen"],
}
GOAL = {"BM_Product": 0.8, "BM_Inverse": 0.6}


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = {}
    for r in runs:
        if r.get("run_type") == "aggregate":
            continue
        name = r.get("run_name", r["name"]).split("/real_time")[0]
        times.setdefault(name, []).append(r["real_time"])
    return {k: sorted(v)[len(v) // 2] for k, v in times.items()}


def lsqr_goal(runs, one, t):
    """0.5 x min(T, the triad's speed-up at T, the run over its serial sums)."""
    r = runs[t]
    if "BM_StreamTriad" not in r or "BM_LsqrSerialFloor" not in one or "BM_LsqrStep" not in one:
        return "-"
    bandwidth = one["BM_StreamTriad"] / r["BM_StreamTriad"]
    serial = one["BM_LsqrStep"] / one["BM_LsqrSerialFloor"]
    return "%.1f" % (0.5 * min(t, bandwidth, serial))


def main():
    runs = {}
    for p in sys.argv[1:]:
        runs[int(os.path.basename(p).split(".")[0])] = load(p)
    counts = sorted(runs)
    one = runs[counts[0]]
    print("%-22s %3s %10s %8s %6s  %s" % ("kernel", "T", "ms", "speedup", "goal", "time over peer (at T | at 1)"))
    for name in sorted(one):
        base = name.split("/")[0]
        if base not in PEERS:
            continue
        size = name[len(base):]
        for t in counts:
            r = runs[t]
            if name not in r:
                continue
            ms = r[name]
            up = one[name] / ms
            goal = "%.1f" % (GOAL[base] * t) if base in GOAL else "-"
            if base == "BM_LsqrStep":
                goal = lsqr_goal(runs, one, t)
            peers = []
            for p in PEERS[base]:
                pn = p + size
                if pn in r and pn in one:
                    peers.append("%s %.2f | %.2f" % (p[3:], ms / r[pn], one[name] / one[pn]))
            print("%-22s %3d %10.2f %8.2f %6s  %s" % (name[3:], t, ms, up, goal, "; ".join(peers)))


if __name__ == "__main__":
    main()
