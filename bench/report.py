# SPDX-License-Identifier: MIT
"""The benchmark's figures as people read them: a one-screen summary table, the
full tables of the run in Markdown, and a picture of every table's wall and
CPU times against the physical estimate."""

import statistics
from pathlib import Path

OURS = "varnelto-dl"
PEERS = ("aria2c", "curl")
COLOURS = {"varnelto-dl": "#1f77b4", "aria2c": "#ff7f0e", "curl": "#2ca02c", "wget": "#7f7f7f"}
# Bars taller than this many times the table's tallest figure of varnelto-dl,
# curl and the estimate are cut off and labelled, so a tool that takes ten
# times as long does not flatten the others.
CUT_OFF = 2.5


def _median(results, what):
    return statistics.median(what(r) for r in results)


def _medians(one_table):
    """tool -> (wall, cpu) medians, for the tools whose every run passed."""
    return {tool: (_median(rs, lambda r: r.wall), _median(rs, lambda r: r.cpu))
            for tool, rs in one_table.results.items() if rs and all(r.ok for r in rs)}


def _label(key):
    set_name, protocol, delay = key
    return set_name, protocol.upper(), f"{delay} ms"


def summary_rows(tables):
    """One row per table: varnelto-dl's wall time against the faster peer's and
    its CPU against curl's, with the physical estimate."""
    rows = []
    for key, one_table in tables.items():
        medians = _medians(one_table)
        ours = medians.get(OURS)
        peers = {p: medians[p] for p in PEERS if p in medians}
        fastest = min(peers, key=lambda p: peers[p][0]) if peers else None
        set_name, protocol, delay = _label(key)
        row = {"set": f"({set_name}) {one_table.size_text}", "protocol": protocol, "delay": delay,
               "estimate": one_table.estimate, "ours": ours, "fastest": fastest,
               "fastest_wall": peers[fastest][0] if fastest else None,
               "curl_cpu": medians["curl"][1] if "curl" in medians else None,
               "failed": OURS in one_table.results and OURS not in medians}
        rows.append(row)
    return rows


def _number(value, digits=2):
    return "–" if value is None else f"{value:.{digits}f}"


def _ratio(ours, other):
    return "–" if ours is None or not other else f"{ours / other:.2f}×"


def summary_markdown(tables):
    lines = ["| set | protocol | delay | varnelto-dl wall s | faster peer wall s | wall × | "
             "varnelto-dl CPU s | curl CPU s | CPU × | estimate s |",
             "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for row in summary_rows(tables):
        if row["failed"]:
            lines.append(f"| {row['set']} | {row['protocol']} | {row['delay']} | FAILED | | | | | | |")
            continue
        wall, cpu = row["ours"] if row["ours"] else (None, None)
        peer = f"{_number(row['fastest_wall'])} ({row['fastest']})" if row["fastest"] else "–"
        lines.append(f"| {row['set']} | {row['protocol']} | {row['delay']} | {_number(wall)} | {peer} | "
                     f"{_ratio(wall, row['fastest_wall'])} | {_number(cpu, 3)} | {_number(row['curl_cpu'], 3)} | "
                     f"{_ratio(cpu, row['curl_cpu'])} | {_number(row['estimate'])} |")
    return "\n".join(lines)


def draw(tables, tools, path):
    """Per table, each tool's wall time and CPU time as bars, with the
    physical estimate as a dashed line. Returns False when matplotlib is
    missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    sets = list(dict.fromkeys(key[0] for key in tables))
    places = list(dict.fromkeys(key[1:] for key in tables))
    figure, axes = plt.subplots(len(sets), len(places), figsize=(3.6 * len(places), 3.0 * len(sets)),
                                squeeze=False)
    width = 0.38
    for row, set_name in enumerate(sets):
        for column, place in enumerate(places):
            axis = axes[row][column]
            one_table = tables.get((set_name,) + place)
            if one_table is None:
                axis.set_visible(False)
                continue
            medians = _medians(one_table)
            shown = [t for t in tools if t in one_table.results]
            scale = [one_table.estimate] + [v for t in (OURS, "curl") if t in medians for v in medians[t]]
            top = CUT_OFF * max(scale)
            for i, tool in enumerate(shown):
                if tool not in medians:
                    axis.text(i, 0, "failed", ha="center", va="bottom", fontsize=7, rotation=90)
                    continue
                for offset, value, hatch in ((-width / 2, medians[tool][0], None),
                                             (width / 2, medians[tool][1], "///")):
                    axis.bar(i + offset, min(value, top), width, color=COLOURS.get(tool, "#999999"),
                             alpha=1.0 if hatch is None else 0.45, hatch=hatch, edgecolor="white")
                    if value > top:
                        axis.text(i + offset, top, f"{value:.1f}", ha="center", va="bottom", fontsize=6)
            axis.axhline(one_table.estimate, color="black", linestyle="--", linewidth=0.8)
            axis.set_ylim(0, top * 1.08)
            axis.set_xticks(range(len(shown)))
            axis.set_xticklabels(shown, fontsize=7)
            axis.tick_params(axis="y", labelsize=7)
            set_label, protocol, delay = _label((set_name,) + place)
            axis.set_title(f"({set_label}) {one_table.size_text}, {protocol}, {delay}", fontsize=8)
            if column == 0:
                axis.set_ylabel("seconds", fontsize=7)
    from matplotlib.patches import Patch
    from matplotlib.lines import Line2D
    figure.legend(handles=[Patch(color="#555555", label="wall time (median)"),
                           Patch(facecolor="#555555", alpha=0.45, hatch="///", edgecolor="white",
                                 label="CPU, user + system (median)"),
                           Line2D([0], [0], color="black", linestyle="--", linewidth=0.8,
                                  label="physical estimate")],
                  loc="lower center", ncol=3, fontsize=8, frameon=False)
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return True


# Everything after this line in an existing tables file is written by hand and
# kept when a new run rewrites the tables above it.
NOTES_MARKER = "<!-- Notes below this line are kept when bench/run.sh rewrites the tables above. -->"


def write_tables(path, heading, tables_text, summary, targets):
    """The run's full tables, its summary and its targets, as Markdown, above
    the notes the file already holds."""
    path.parent.mkdir(parents=True, exist_ok=True)
    notes = ""
    if path.exists():
        old = path.read_text(encoding="utf-8")
        if NOTES_MARKER in old:
            notes = old[old.index(NOTES_MARKER):]
    text = ["# Benchmark: all tables of the last run", "", heading, "",
            "![Wall and CPU time of each tool per table](benchmark.png)", "", summary, "", "```",
            tables_text.strip("\n"), "", "Targets (varnelto-dl against the faster of aria2c and curl in each table):",
            *targets, "```", "", notes or NOTES_MARKER + "\n"]
    path.write_text("\n".join(text), encoding="utf-8")
