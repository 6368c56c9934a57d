#!/usr/bin/python3
"""Turns the JSON results of one benchmark run into the table of figures.

    make_table.py RESULTS_DIR [--docs docs/performance.md]

RESULTS_DIR holds what scripts/bench wrote: field_text.json (Google Benchmark), frames_pty.json,
frames_pty_load.json, frames_rig.json, frames_network.json, sweep_rig.json, monitor_rig.json, startup.json, startup_text.json,
soak_reads.json, soak_python.json, soak_cli.json, python_calls.json, firmware.json, machine.txt and the load averages load_start.txt and load_end.txt; a missing file
gives rows that say so. With --docs the table and the machine replace the part of the file between the
"<!-- bench table -->" and "<!-- end bench table -->" lines.

Every benchmark checks what it measures (missing replies, wrong values, frames the far side did not
get whole or got wrong); a row whose figures come from a run that failed a check is marked failed,
never met, and the script then ends with status 1 and names the failed rows on standard error.
"""
import json
import pathlib
import sys



def load(path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None


CHECKS = (("missing_replies", "missing replies"), ("missing", "missing replies"), ("wrong_values", "wrong values"),
          ("mismatches", "wrong values"), ("wrong_frames", "frames got wrong"), ("unseen", "frames not got whole"),
          ("failures", "failed runs"))


def failure(*results):
    """What the checks of these results found, as text; empty when they found nothing."""
    found = []
    for result in results:
        for key, what in CHECKS:
            if result.get(key):
                found.append(f"{result[key]} {what}")
        if result.get("error"):
            found.append(result["error"])
    return ", ".join(found)


class Table:
    def __init__(self):
        self.rows = []
        self.failed = []

    def add(self, figure, ours, reference, difference, ratio, target, met, failed=""):
        mark = "" if met is None else ("yes" if met else "**no**")
        if failed:
            mark = f"**failed**: {failed}"
            self.failed.append(figure)
        self.rows.append((figure, ours, reference, difference, ratio, target, mark))

    def missing(self, figure, why):
        self.rows.append((figure, "n/a", "", "", "", "", why))

    def markdown(self, head=("figure", "ours", "floor or peer", "ours - floor", "ratio", "target", "met")):
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(row[: len(head)]) + " |" for row in self.rows]
        return "\n".join(lines)


def triple(series, offset=0.0):
    return " / ".join(f"{series[k] - offset:+.3f}" if offset else f"{series[k]:.3f}" for k in ("median", "p99", "max"))


# Our pauses as sent: never short, the median close, the spread bounded. The peer's rows are
# there to compare with and carry no goal of ours.
PAUSE_GOAL = "min >= 10.0, median <= 10.1, p99 <= 10.5 ms"


def pause_met(gap):
    return gap["min"] >= 10.0 and gap["median"] <= 10.1 and gap["p99"] <= 10.5


def load_rows(table, results):
    """The write pauses with one busy task on the senders' core."""
    if results is None:
        table.missing("write pause as sent under load, pty board", "not run (see scripts/bench output)")
        return
    ours, peer = results["write_ours"]["send_gap"], results["write_pyserial"]["send_gap"]

    def text(gap):
        return f"{gap['median']:.3f} ms (p99 {gap['p99']:.3f}; {gap['min']:.3f}..{gap['max']:.3f})"

    table.add(f"write pause as sent under load ({results['load']}), pty board: median (p99; min..max) of "
              f"{ours['n']}", text(ours), f"pyserial {text(peer)}", f"p99 {ours['p99'] - peer['p99']:+.3f} ms "
              "against pyserial", f"{ours['p99'] / peer['p99']:.3f}", "min >= 10.0, p99 <= pyserial's",
              ours["min"] >= 10.0 and ours["p99"] <= peer["p99"],
              failure(results["write_ours"], results["write_pyserial"]))


def frame_rows(table, details, results, target):
    name = "pty board" if target == "pty" else "emulated board"
    if results is None:
        table.missing(f"frames, {name}", "not run (see scripts/bench output)")
        return
    for kind in ("write", "read"):
        floor = results[f"{kind}_floor_ms"]
        ours, peer = results[f"{kind}_ours"], results[f"{kind}_pyserial"]
        failed, ours_failed = failure(ours, peer), failure(ours)
        wall, peer_wall = ours["wall"], peer["wall"]
        over, over99 = wall["median"] - floor, wall["p99"] - floor
        if kind == "write":
            goal, met = "median <= +0.5, p99 <= +1.0 ms", over <= 0.5 and over99 <= 1.0
        else:
            goal, met = "median <= +2.0 ms", over <= 2.0
        table.add(f"{kind} frame, {name}: median / p99 / max of {wall['n']}", f"{triple(wall)} ms",
                  f"floor {floor:.3f} ms", f"{triple(wall, floor)} ms", f"{wall['median'] / floor:.3f}", goal, met,
                  ours_failed)
        if "wire_end" in ours:
            # From the rig's byte log: when the last stop bit has really ended, one byte time
            # after the last SENDBYTE handed the value on.
            end, wire_floor = ours["wire_end"], results["write_wire_floor_ms"]
            table.add(f"{kind} frame's end on the wire, {name} (first SENDBYTE called -> value's stop bit "
                      f"ends): median / p99 / max of {end['n']}", f"{triple(end)} ms",
                      f"floor {wire_floor:.3f} ms", f"{triple(end, wire_floor)} ms",
                      f"{end['median'] / wire_floor:.3f}", goal,
                      end["median"] - wire_floor <= 0.5 and end["p99"] - wire_floor <= 1.0, ours_failed)
        for quantile in ("median", "p99") if kind == "read" else ("median",):
            ours_over, peer_over = wall[quantile] - floor, peer_wall[quantile] - floor
            ratio = f"{ours_over / peer_over:.2f}" if peer_over > 0 and ours_over >= 0 else "n/a"
            table.add(f"{kind} overshoot, {name}: {quantile} of {wall['n']} against pyserial's of "
                      f"{peer_wall['n']}", f"{ours_over:+.3f} ms",
                      f"pyserial {peer_over:+.3f} ms", f"{ours_over - peer_over:+.3f} ms against pyserial",
                      ratio, "<= 1 (ours <= pyserial's)", ours_over <= peer_over, failed)
        if kind == "write" and "cpu" in ours and "cpu" in peer:
            cpu, peer_cpu = ours["cpu"], peer["cpu"]
            table.add(f"CPU time per write frame (sending thread, user + system), {name}: median (p99) of "
                      f"{cpu['n']}", f"{cpu['median']:.3f} ms ({cpu['p99']:.3f})",
                      f"pyserial {peer_cpu['median']:.3f} ms ({peer_cpu['p99']:.3f})",
                      f"{cpu['median'] - peer_cpu['median']:+.3f} ms",
                      f"{cpu['median'] / peer_cpu['median']:.2f}", "median <= 1 (ours <= pyserial's)",
                      cpu["median"] <= peer_cpu["median"], failed)
        for who, series in (("ours", ours), ("pyserial", peer)):
            if "gap" in series:
                gap = series["gap"]
                # The spread seen by the board adds the pty's own delivery time to each byte
                # (see "board has it" below), so the median is what is held to the target here,
                # and the spread is held to it where the pause is made, as sent. The rig's gaps
                # come from its byte log, in emulated cycles.
                what = " (stop bit end to stop bit end, emulated cycles at 16 MHz)" if target == "rig" else ""
                table.add(f"{kind} pause seen by the board{what}, {name}, {who}: median (p99; min..max) of {gap['n']}",
                          f"{gap['median']:.3f} ms ({gap['p99']:.3f}; {gap['min']:.3f}..{gap['max']:.3f})",
                          "10.000 ms", f"{gap['median'] - 10:+.3f} ms", f"{gap['median'] / 10:.3f}",
                          *(("median 10.0..10.5 ms", 10.0 <= gap["median"] <= 10.5) if who == "ours" else ("", None)),
                          failure(series))
            elif who == "ours" and target == "rig":
                table.missing(f"{kind} pause seen by the board, {name}", "no byte log from the rig")
            if "send_gap" in series:
                gap = series["send_gap"]
                table.add(f"{kind} pause as sent, {name}, {who}: median (p99; min..max) of {gap['n']}",
                          f"{gap['median']:.3f} ms ({gap['p99']:.3f}; {gap['min']:.3f}..{gap['max']:.3f})",
                          "10.000 ms", f"{gap['median'] - 10:+.3f} ms", f"{gap['median'] / 10:.3f}",
                          *((PAUSE_GOAL, pause_met(gap)) if who == "ours" else ("", None)), failure(series))
        for figure, key in (("DELAY(10.0)", "delay"), ("SENDBYTE", "sendbyte"),
                            ("READBYTE ending the drain (300 ms time-out)", "timeout"),
                            ("reply: SENDBYTE(address) returned -> READBYTE returned it", "reply"),
                            ("SENDBYTE(address) returned -> board has it", "delivery")):
            if key in ours:
                peer_text = f"{triple(peer[key])} ms of {peer[key]['n']}" if key in peer else ""
                details.add(f"{kind}, {name}: {figure}", f"{triple(ours[key])} ms of {ours[key]['n']}", peer_text,
                            "", "", "", None, ours_failed)


NETWORK_PATHS = (("raw", "raw TCP"), ("rfc2217", "RFC 2217"), ("raw_prompt", "raw TCP, chardelay off"),
                 ("rfc2217_prompt", "RFC 2217, chardelay off"))
# Each TLS path against its plain path of the same run: its goal is what TLS adds to the network.
TLS_PATHS = (("tls_prompt", "raw_prompt", "raw TCP"), ("rfc2217_tls_prompt", "rfc2217_prompt", "RFC 2217"))


def sweep_rows(table, results):
    """The loopback sweep (write Port A, read Port B for every value) on the emulated board."""
    if results is None:
        table.missing("loopback sweep, emulated board", "not run (see scripts/bench output)")
        return
    n, floor = results["values"], results["floor_ms"]
    fast, window = results["fast"], results["window"]
    name = f"{n}-value loopback sweep, emulated board"
    table.add(f"{name}, fast read", f"{fast['total_ms']:.0f} ms", f"floor {floor:.0f} ms",
              f"{fast['total_ms'] - floor:+.0f} ms", f"{fast['total_ms'] / floor:.3f}", "<= 1.2 x floor",
              fast["total_ms"] <= 1.2 * floor, failure(fast))
    peer = results.get("pyserial")
    if peer is None:
        table.add(f"{name}, plain pyserial script", "n/a", "", "", "", "", None, "the script gave no result")
    else:
        table.add(f"{name}, plain pyserial script", f"{peer['total_ms']:.0f} ms", f"floor {floor:.0f} ms",
                  f"{peer['total_ms'] - floor:+.0f} ms", f"{peer['total_ms'] / floor:.3f}", "", None, failure(peer))
        table.add(f"{name}, fast read against the plain pyserial script", f"{fast['total_ms']:.0f} ms",
                  f"pyserial {peer['total_ms']:.0f} ms", f"{fast['total_ms'] - peer['total_ms']:+.0f} ms",
                  f"{fast['total_ms'] / peer['total_ms']:.3f}", "<= 1.0 x pyserial's time, 0 wrong",
                  fast["total_ms"] <= peer["total_ms"], failure(fast, peer))
    # Both sweeps carry the same write frame and read pause, so no fast read can make the sweep
    # more than (floor + 300 ms) / floor faster than the window's read: the goal is held to that.
    per_value = results["floor_per_value_ms"]
    ceiling = (per_value + 300) / per_value
    table.add(f"{name}, window's read against the fast read", f"{fast['total_ms']:.0f} ms",
              f"window's read {window['total_ms']:.0f} ms", f"{fast['total_ms'] - window['total_ms']:+.0f} ms",
              f"{window['total_ms'] / fast['total_ms']:.2f} x faster",
              f">= {0.95 * ceiling:.2f} x faster (0.95 x the ceiling {ceiling:.2f})",
              window["total_ms"] >= 0.95 * ceiling * fast["total_ms"], failure(fast, window))
    table.add(f"{name}: one read, fast against the window's (median of {n} each)", f"{fast['read_median_ms']:.3f} ms",
              f"window's read {window['read_median_ms']:.3f} ms", "",
              f"{window['read_median_ms'] / fast['read_median_ms']:.1f} x faster", "", None, failure(fast, window))


def network_rows(table, details, results):
    """Frames through ser2net on loopback against the direct pty of the same run."""
    if results is None:
        table.missing("frames through ser2net", "not run (needs ser2net; see scripts/bench output)")
        return
    pty = results["pty"]
    for key, label in NETWORK_PATHS:
        if key not in results:
            continue
        path = results[key]
        failed = failure(path, pty)
        for figure, series, floor in (("write frame, the board has the value", "write_at_board",
                                       results["write_floor_ms"]),
                                      ("read frame", "read_wall", results["read_floor_ms"])):
            ours, direct = path[series], pty[series]
            added = ours["median"] - direct["median"]
            table.add(f"{figure}, through ser2net ({label}): median / p99 / max of {ours['n']}",
                      f"{triple(ours)} ms", f"floor {floor:.3f} ms; direct pty {direct['median']:.3f} ms",
                      f"{triple(ours, floor)} ms; network adds {added:+.3f} ms",
                      f"{ours['median'] / direct['median']:.4f}", "network adds <= 0.5 ms (median)", added <= 0.5,
                      failed)
        details.add(f"reply through ser2net ({label}): SENDBYTE(address) returned -> READBYTE returned it",
                    f"{triple(path['read_reply'])} ms of {path['read_reply']['n']}",
                    f"direct pty {triple(pty['read_reply'])} ms of {pty['read_reply']['n']}", "", "", "", None, failed)
    for key, plain_key, label in TLS_PATHS:
        if key not in results or plain_key not in results:
            continue
        path, plain = results[key], results[plain_key]
        for figure, series in (("write frame, the board has the value", "write_at_board"), ("read frame", "read_wall")):
            ours, base = path[series], plain[series]
            added = ours["median"] - base["median"]
            table.add(f"{figure}, TLS against plain ({label}, chardelay off): median of {ours['n']}",
                      f"{ours['median']:.3f} ms", f"plain {base['median']:.3f} ms", f"TLS adds {added:+.3f} ms",
                      f"{ours['median'] / base['median']:.4f}", "TLS adds <= 0.5 ms (median)", added <= 0.5,
                      failure(path, plain))


def startup_rows(table, results, peer_name, with_targets):
    if results is None:
        table.missing(f"start-up against the {peer_name}", "not run (needs the window program and an X server)")
        return
    ours, peer = results["ours"], results["peer"]
    n = results["pairs"]
    for key, figure, unit, limit in (("shown_ms", "start-up to window shown (mapped)", "ms", None),
                                      ("painted_ms", "start-up to first pixels (first damage at the X server)", "ms",
                                       None),
                                      ("drawn_ms", "start-up to the whole window drawn (every pixel damaged, then "
                                       "150 ms unchanged)", "ms", 1.1),
                                      ("peak_rss_kb", "peak RSS while shown", "KiB", 1.1)):
        a, b = ours[key], peer[key]
        fmt = (lambda v: f"{v:.1f} ms") if unit == "ms" else (lambda v: f"{v / 1024:.1f} MiB")
        ratio = a / b if b > 0 else float("inf")
        limit = limit if with_targets else None
        table.add(f"{figure}, median of {n} alternated pairs", fmt(a), f"{peer_name} {fmt(b)}",
                  (f"{a - b:+.1f} ms" if unit == "ms" else f"{(a - b) / 1024:+.1f} MiB"), f"{ratio:.2f}",
                  f"<= {limit}" if limit else "", ratio <= limit if limit else None, failure(ours, peer))


def core_rows(table, results):
    if results is None:
        table.missing("field numbers", "not run")
        return
    times = {b["name"]: b["real_time"] for b in results["benchmarks"] if b.get("run_type", "iteration") == "iteration"}

    def group(prefix, kind):
        return {n.split("/")[-1]: t for n, t in times.items() if n.startswith(f"{prefix}/{kind}/")}

    for kind in ("typical", "hostile"):
        ours, peer = group("FieldTextToNumber", kind), group("strtod", kind)
        if not ours:
            continue
        mean_ours = sum(ours.values()) / len(ours)
        mean_peer = sum(peer.values()) / len(peer)
        table.add(f"FieldTextToNumber, {kind} texts, mean of {len(ours)}", f"{mean_ours:.1f} ns",
                  f"strtod {mean_peer:.1f} ns", "", f"{mean_ours / mean_peer:.2f}", "", None)
        worst = max(ours, key=lambda n: ours[n] / peer[n])
        table.add(f"FieldTextToNumber, {kind}, worst against strtod ({worst})", f"{ours[worst]:.1f} ns",
                  f"strtod {peer[worst]:.1f} ns", "", f"{ours[worst] / peer[worst]:.2f}", "", None)
        for prefix in ("NormaliseValueField", "NormaliseCappedField"):
            values = group(prefix, kind)
            table.add(f"{prefix}, {kind} texts, mean (max)", f"{sum(values.values()) / len(values):.1f} ns "
                      f"({max(values.values()):.1f})", "", "", "", "", None)


# Today's figures per call through the Python module on the emulated board; no slower than these.
PYTHON_CALL_GOALS = (("write", "write", 20.3), ("read", "fast read", 17.0))


def python_call_rows(table, results):
    """Writes and fast reads through the Python module, one board open, each read checked."""
    if not results:
        table.missing("Python module per call, emulated board", "not run (see scripts/bench output)")
        return
    for key, figure, goal in PYTHON_CALL_GOALS:
        r = results[key]
        table.add(f"Python module per call, emulated board: {figure}, median (mean, max) of {r['n']}",
                  f"{r['median_ms']:.2f} ms ({r['mean_ms']:.2f}, {r['max_ms']:.2f})", "", "", "", f"<= {goal} ms",
                  r["median_ms"] <= goal, failure(results))


SOAKS = (("soak_reads.json", "fast reads through the Python module", "< 1 MiB", lambda kib: kib < 1024),
         ("soak_python.json", "fast writes and reads through the Python module", "<= 1 MiB", lambda kib: kib <= 1024),
         ("soak_cli.json", "fast writes and reads through portwerk-cli run", "<= 1 MiB", lambda kib: kib <= 1024))


def soak_rows(table, results_dir):
    """One board open for a long run: RSS after the first 1,000 operations and at the end."""
    for name, what, goal, met in SOAKS:
        results = load(results_dir / name)
        if results is None:
            table.missing(f"RSS over {what}", "not run (see scripts/bench output)")
            continue
        n, growth = results["operations"], results["growth_kib"]
        if growth is None:
            table.add(f"RSS over {n} {what}", "n/a", "", "", "", "", None, failure(results) or "no RSS figures")
            continue
        table.add(f"RSS growth over {n} {what} ({results['seconds']:.0f} s), one board open: after the first 1,000 "
                  "-> at the end", f"{growth:+d} KiB", f"{results['rss_after_warm_up_kib']} KiB after 1,000",
                  f"{results['rss_end_kib']} KiB at the end", "", goal, met(growth), failure(results))


def firmware_rows(table, results):
    if results and not results["turnaround"]["n"]:
        table.add("firmware turnaround (address stop bit -> reply start bit)", "n/a", "", "", "", "", None,
                  failure(results) or "no reply")
        return
    if not results:
        table.missing("firmware turnaround (address stop bit -> reply start bit)", "not run (needs the rig core)")
        return
    t = results["turnaround"]
    table.add(f"firmware turnaround (address stop bit -> reply start bit): median / max of {t['n']} reads",
              f"{t['median']:.0f} / {t['max']:.0f} cycles", "320 cycles (20 us at 16 MHz)",
              f"{t['max'] - 320:+.0f} cycles", f"{t['max'] / 320:.2f}", "<= 320", t["max"] <= 320, failure(results))
    for key, figure in (("read_strobe", "read bus cycle: /RD low"),
                        ("read_cycle", "read bus cycle: address set-up + /RD low"),
                        ("write_strobe", "write bus cycle: /WR low"),
                        ("write_cycle", "write bus cycle: address set-up + /WR low")):
        c = results[key]
        table.add(f"firmware {figure} (n {c['n']})", f"{c['min']:.0f}..{c['max']:.0f} cycles", "", "", "", "", None)
    table.add("firmware bus timing violations", str(results["violations"]), "0", "", "", "0",
              results["violations"] == 0)


def monitor_rows(table, results):
    """The edge monitor's samples a second for each port it reads, against 1 / the fast read's floor."""
    if not results:
        table.missing("edge monitor sample rate on the emulated board", "not run (see scripts/bench output)")
        return
    floor = results["read_floor_ms"]
    ceiling = 1000.0 / floor
    for run in results["runs"]:
        period = run["sample_period_us"]
        rate = 1e6 * run["reads_per_sample"] / period if period else 0.0
        per = " per port" if run["reads_per_sample"] > 1 else ""
        table.add(f"edge monitor on the emulated board, chip 1 {run['lines']}: samples a second{per} "
                  f"({run['samples']} samples of {results['seconds']:g} s)", f"{rate:.1f} /s",
                  f"1 / floor {ceiling:.1f} /s ({floor:.3f} ms a fast read)", f"{rate - ceiling:+.1f} /s",
                  f"{rate / ceiling:.3f}", ">= 0.9 x 1 / floor", rate >= 0.9 * ceiling, failure(results))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    results = pathlib.Path(sys.argv[1])
    table, details = Table(), Table()
    frame_rows(table, details, load(results / "frames_pty.json"), "pty")
    load_rows(table, load(results / "frames_pty_load.json"))
    frame_rows(table, details, load(results / "frames_rig.json"), "rig")
    network_rows(table, details, load(results / "frames_network.json"))
    sweep_rows(table, load(results / "sweep_rig.json"))
    monitor_rows(table, load(results / "monitor_rig.json"))
    python_call_rows(table, load(results / "python_calls.json"))
    # The goals are held against the window with one label, which loads the font database as
    # any window with text must; the empty window shows what that costs.
    startup_rows(table, load(results / "startup_text.json"), "Qt window with one label", with_targets=True)
    startup_rows(table, load(results / "startup.json"), "empty Qt window", with_targets=False)
    soak_rows(table, results)
    firmware_rows(table, load(results / "firmware.json"))
    core_rows(table, load(results / "field_text.json"))
    machine = (results / "machine.txt").read_text().strip() if (results / "machine.txt").exists() else "unknown"
    loads = [(results / f"load_{when}.txt") for when in ("start", "end")]
    load_text = ""
    if all(path.exists() for path in loads):
        start, end = (path.read_text().strip() for path in loads)
        load_text = f"Load average (1, 5, 15 min) at the start {start}, at the end {end}\n\n"
    text = (f"Machine: {machine}\n\n{load_text}{table.markdown()}\n\n"
            "Where our frame time goes (ours; pyserial where it can be told; median / p99 / max):\n\n"
            f"{details.markdown(('figure', 'ours', 'pyserial'))}\n")
    print(text)
    failed = table.failed + details.failed
    if failed:
        print("rows from runs that failed their checks:\n  " + "\n  ".join(failed), file=sys.stderr)
        sys.exit(1)
    if len(sys.argv) == 4 and sys.argv[2] == "--docs":
        docs = pathlib.Path(sys.argv[3])
        start, end = "<!-- bench table -->", "<!-- end bench table -->"
        old = docs.read_text() if docs.exists() else f"{start}\n{end}\n"
        head, rest = old.split(start, 1)
        _, tail = rest.split(end, 1)
        docs.write_text(f"{head}{start}\n{text}{end}{tail}")


if __name__ == "__main__":
    main()
