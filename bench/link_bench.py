#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times varnelto-dl against curl and aria2c over an emulated link that
bench/link.sh has brought up: nginx (HTTPS, HTTP/2 offered) in the server's
network namespace, every tool run in the client's. Two tables a profile:

  course  one course of 300 × 256 KiB (varnelto-dl reads page and script, the
          others are handed the track addresses)
  list    20 courses of 12 × 256 KiB: varnelto-dl -i with all 20 pages, the
          same as 20 runs of one page each, and the peers with all 240 addresses

Each run's output is compared byte for byte with the served files. nginx's log
gives the connections each run opened (and which resumed a TLS session) and
when the first track request reached the server.

  link_bench.py run ...     one profile, its figures to a JSON file
  link_bench.py report ...  the tables and the picture of the JSON files
"""

import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import asdict, dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_bench  # noqa: E402  the loopback benchmark's course sets and checks

KIB = 1 << 10
MIB = 1 << 20
SERVER = "10.77.0.1"
TLS_PORT = 8443
PLAIN_PORT = 8080
OURS = "varnelto-dl"
OURS_SEPARATE = "varnelto-dl ×20"
PEERS = ("curl", "aria2c")
TOOLS = (OURS,) + PEERS
RUN_TIME_LIMIT = 900
# Round trips a tool must wait before its first track request can reach the
# server, after which the tracks need only the link's rate: TCP, TLS, page,
# script, and the first track request itself.
FLOOR_ROUND_TRIPS = 5
# Round trips a course's own connection costs before its page can be asked
# for: TCP and TLS.
HANDSHAKE_ROUND_TRIPS = 2


@dataclass
class link_run:
    ok: bool
    wall: float = 0.0
    cpu: float = 0.0
    first_track: float = math.nan  # from the start until the first track request reached the server
    connections: int = 0
    resumed: int = 0               # connections that resumed a TLS session
    http2: int = 0                 # connections that spoke HTTP/2
    note: str = ""


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("run", help="one profile")
    run.add_argument("--build-dir", required=True, type=Path)
    run.add_argument("--server-ns", required=True)
    run.add_argument("--client-ns", required=True)
    run.add_argument("--profile", required=True)
    run.add_argument("--rtt-ms", required=True, type=float)
    run.add_argument("--rate-mbit", required=True, type=float)
    run.add_argument("--results", required=True, type=Path)
    run.add_argument("--reps", type=int, default=3, help="runs of each tool per table; the median counts")
    run.add_argument("--tables", default="course,list")
    run.add_argument("--tools", default=",".join(TOOLS))
    run.add_argument("--work-dir", type=Path, default=Path(tempfile.gettempdir()))
    run.add_argument("--compress-scripts", action="store_true",
                     help="nginx gzips the track scripts, as most sites serve their scripts")
    report = commands.add_parser("report", help="tables and picture of profiles run")
    report.add_argument("--report-dir", required=True, type=Path)
    report.add_argument("results", nargs="+", type=Path)
    return parser.parse_args()


def in_client(args, command):
    return ["ip", "netns", "exec", args.client_ns] + command


def make_certificate(root):
    key, cert = root / "key.pem", root / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", f"/CN={SERVER}",
                    "-addext", f"subjectAltName=IP:{SERVER}"], check=True, capture_output=True, timeout=60)
    return key, cert


def write_course(args, root, name, count, size):
    """The served tracks, page and script of one course; its page address,
    the track addresses as they go out, and the files expected under -d."""
    one_set = run_bench.data_set(name, count, size)
    tracks = run_bench.make_tracks(one_set)
    origin = f"https://{SERVER}:{TLS_PORT}"
    addresses = [origin + t.path for t in tracks]
    wire = run_bench.request_addresses(args.build_dir, addresses)
    www = root / "www"
    for entry, address in zip(tracks, wire):
        entry.served = run_bench.served_path(www, address)
        run_bench.write_random_file(entry.served, size)
    title = run_bench.course_title(one_set)
    folder = www / "pages" / name
    folder.mkdir(parents=True, exist_ok=True)
    script = f"{origin}/pages/{name}/tracks.js"
    (folder / "index.html").write_text(run_bench.make_course_page(title, script), encoding="utf-8")
    (folder / "tracks.js").write_text(run_bench.make_track_script([(t.title, a) for t, a in zip(tracks, addresses)]),
                                      encoding="utf-8")
    return {"page": f"{origin}/pages/{name}/index.html", "title": title,
            "downloads": [(f"{title}/{t.file_name}", a) for t, a in zip(tracks, wire)],
            "expected": {f"{title}/{t.file_name}": t.served for t in tracks}}


def write_lists(root, name, courses):
    """The peers' lists (each file into its course's folder) and varnelto-dl's list of pages."""
    lists = root / "lists" / name
    lists.mkdir(parents=True, exist_ok=True)
    downloads = [d for c in courses for d in c["downloads"]]
    with open(lists / "aria2.txt", "w", encoding="utf-8") as out:
        out.writelines(f"{address}\n  out={file}\n" for file, address in downloads)
    with open(lists / "curl.txt", "w", encoding="utf-8") as out:
        out.writelines(f"url = \"{run_bench.curl_quote(address)}\"\noutput = \"{run_bench.curl_quote(file)}\"\n"
                       for file, address in downloads)
    (lists / "pages.txt").write_text("".join(c["page"] + "\n" for c in courses), encoding="utf-8")
    return lists


def write_nginx_config(root, key, cert, compress_scripts):
    # Only this program reads a script; the tracks are never compressed.
    compression = "gzip on; gzip_types application/javascript;" if compress_scripts else ""
    servers = f"""    server {{
        listen {SERVER}:{TLS_PORT} ssl http2;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache shared:SSL:10m;
        root {root}/www;
        {compression}
    }}
    server {{
        listen {SERVER}:{PLAIN_PORT};
        root {root}/www;
    }}"""
    config = run_bench.nginx_config(root, "worker_processes 2;",
                                    "$connection $msec $request_time $ssl_session_reused $server_protocol $status $uri",
                                    servers)
    (root / "nginx-tmp").mkdir(exist_ok=True)
    path = root / "nginx.conf"
    path.write_text(config)
    return path


def start_nginx(args, root, config):
    server = subprocess.Popen(["ip", "netns", "exec", args.server_ns, "nginx", "-p", str(root), "-c", str(config)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise SystemExit("nginx did not start: " + server.stderr.read().decode(errors="replace"))
        probe = subprocess.run(in_client(args, ["curl", "-s", "-o", "/dev/null", "--max-time", "2",
                                                f"http://{SERVER}:{PLAIN_PORT}/"]), timeout=10)
        if probe.returncode in (0, 22):
            return server
        time.sleep(0.2)
    server.terminate()
    raise SystemExit("nginx is not answering across the link")


def measure_round_trip(args):
    """The median of 20 pings' round trips, in seconds."""
    done = subprocess.run(in_client(args, ["ping", "-n", "-c", "21", "-i", "0.1", SERVER]),
                          capture_output=True, text=True, timeout=60, check=True)
    times = [float(part.split("=")[1]) for line in done.stdout.splitlines() if "time=" in line
             for part in line.split() if part.startswith("time=")]
    return statistics.median(times[1:]) / 1000


def measure_rate(args, probe_name):
    """The best of three single transfers of one large file, plain HTTP, in bytes a second."""
    best = 0.0
    for _ in range(3):
        done = subprocess.run(in_client(args, ["curl", "-sS", "--fail", "-o", "/dev/null", "-w", "%{speed_download}",
                                               f"http://{SERVER}:{PLAIN_PORT}/{probe_name}"]),
                              capture_output=True, text=True, timeout=300, check=True)
        best = max(best, float(done.stdout.strip().replace(",", ".")))
    return best


def check_link(args, probe_name):
    rtt = measure_round_trip(args)
    rate = measure_rate(args, probe_name)
    want_rtt, want_rate = args.rtt_ms / 1000, args.rate_mbit * 125000
    print(f"link: ping round trip {rtt * 1000:.1f} ms (asked {args.rtt_ms:g}), bulk transfer "
          f"{rate * 8 / 1e6:.1f} Mbit/s (asked {args.rate_mbit:g})", flush=True)
    if not (0.8 * want_rtt <= rtt <= 1.5 * want_rtt + 0.002) or not (0.7 * want_rate <= rate <= 1.1 * want_rate):
        raise SystemExit("the link is not what was asked for; not measuring")
    return rtt, rate


def tool_command(args, tool, what, outdir, cert):
    if tool == OURS:
        pages = ["-i", str(what["lists"] / "pages.txt")] if "lists" in what else [what["page"]]
        return [str(args.build_dir / "cli" / "varnelto-dl"), "-q", "--ca-file", str(cert), "-d", str(outdir)] + pages
    if tool == "aria2c":
        return ["aria2c", "-j10", "-x1", "-i", str(what["peer_lists"] / "aria2.txt"), "-d", str(outdir), "-q",
                f"--ca-certificate={cert}"]
    return ["curl", "--parallel", "--parallel-max", "10", "-sS", "--no-progress-meter", "--fail", "--create-dirs",
            "-K", str(what["peer_lists"] / "curl.txt"), "--output-dir", str(outdir), "--cacert", str(cert)]


# The lines nginx wrote for one run: '$connection $msec $request_time
# $ssl_session_reused $server_protocol $status $uri', read as the loopback
# benchmark reads its own.
server_log = run_bench.access_log


def run_command(args, command, root):
    usage = root / "usage.txt"
    usage.unlink(missing_ok=True)
    measured = in_client(args, [str(args.build_dir / "bench" / "bench_measured_run"), str(usage)] + command)
    os.sync()
    started_wall = time.time()
    started = time.monotonic()
    process = subprocess.Popen(measured, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watchdog = threading.Timer(RUN_TIME_LIMIT, process.kill)
    watchdog.start()
    _, stderr = process.communicate()
    wall = time.monotonic() - started
    watchdog.cancel()
    cpu, _ = run_bench.read_usage(usage)
    return process.returncode, stderr.decode(errors="replace"), started_wall, wall, cpu


def run_once(args, tool, what, root, cert, log):
    """One run of a tool on a course or a list; OURS_SEPARATE is varnelto-dl
    run once for each page of the list, one after the other."""
    outdir = root / "out"
    shutil.rmtree(outdir, ignore_errors=True)
    outdir.mkdir(parents=True)
    log.skip_to_end()
    if tool == OURS_SEPARATE:
        runs = [run_command(args, tool_command(args, OURS, {"page": c["page"]}, outdir, cert), root)
                for c in what["courses"]]
        code = next((r[0] for r in runs if r[0] != 0), 0)
        stderr = next((r[1] for r in runs if r[0] != 0), "")
        started_wall, wall, cpu = runs[0][2], sum(r[3] for r in runs), sum(r[4] for r in runs)
    else:
        code, stderr, started_wall, wall, cpu = run_command(args, tool_command(args, tool, what, outdir, cert), root)
    lines, tracks = log.new_lines(None, len(what["expected"]), wait_seconds=10)
    result = link_run(True, wall, cpu, connections=len({line[0] for line in lines}),
                      resumed=len({line[0] for line in lines if line[3] == "r"}),
                      http2=len({line[0] for line in lines if line[4] == "HTTP/2.0"}))
    if tracks:
        result.first_track = min(float(line[1]) - float(line[2]) for line in tracks) - started_wall
    if code != 0:
        result.ok = False
        result.note = f"exit {code}: " + (stderr.strip().splitlines() or [""])[-1]
    else:
        result.note = run_bench.check_outputs(outdir, what["expected"])
        result.ok = not result.note
    shutil.rmtree(outdir, ignore_errors=True)
    return result


def run_profile(args):
    root = Path(tempfile.mkdtemp(prefix="link-bench-", dir=args.work_dir))
    os.chmod(root, 0o755)
    server = None
    tables = [t for t in args.tables.split(",") if t]
    tools = [t for t in args.tools.split(",") if t]
    try:
        key, cert = make_certificate(root)
        what = {}
        if "course" in tables:
            course = write_course(args, root, "course", 300, 256 * KIB)
            course["peer_lists"] = write_lists(root, "course", [course])
            what["course"] = course
        if "list" in tables:
            courses = [write_course(args, root, f"l{i:02d}", 12, 256 * KIB) for i in range(1, 21)]
            lists = write_lists(root, "list", courses)
            what["list"] = {"courses": courses, "lists": lists, "peer_lists": lists,
                            "expected": {k: v for c in courses for k, v in c["expected"].items()}}
        probe_mib = max(8, round(args.rate_mbit * 125000 * 2 / MIB))
        run_bench.write_random_file(root / "www" / "probe.bin", probe_mib * MIB)
        server = start_nginx(args, root, write_nginx_config(root, key, cert, args.compress_scripts))
        log = server_log(root / "access.log")
        rtt, rate = check_link(args, "probe.bin")
        profile = args.profile + (", scripts gzipped" if args.compress_scripts else "")
        results = {"profile": profile, "scripts_gzipped": args.compress_scripts,
                   "rtt_ms": args.rtt_ms, "rate_mbit": args.rate_mbit,
                   "measured_rtt": rtt, "measured_rate": rate, "tables": {}}
        for name in tables:
            one = what[name]
            if name == "course":
                size_text = "300 × 256 KiB"
                shown = tools
            else:
                size_text = "20 courses × 12 × 256 KiB"
                shown = tools + ([OURS_SEPARATE] if OURS in tools else [])
            total = sum(p.stat().st_size for p in one["expected"].values())
            floor = total / rate + FLOOR_ROUND_TRIPS * rtt
            runs = {}
            orders = run_bench.balanced_orders(shown)
            for rep in range(args.reps):
                for tool in orders[rep % len(orders)]:
                    runs.setdefault(tool, []).append(run_once(args, tool, one, root, cert, log))
            results["tables"][name] = {"size_text": size_text, "bytes": total, "floor": floor,
                                       "runs": {t: [asdict(r) for r in rs] for t, rs in runs.items()}}
            print(format_table(profile, name, results["tables"][name], rtt), flush=True)
        args.results.parent.mkdir(parents=True, exist_ok=True)
        args.results.write_text(json.dumps(results, indent=1))
    finally:
        if server:
            run_bench.stop_nginx(server)
        shutil.rmtree(root, ignore_errors=True)


def median_of(runs, field):
    values = [r[field] for r in runs if not math.isnan(r[field])]
    return statistics.median(values) if values else math.nan


def passed(runs):
    return runs and all(r["ok"] for r in runs)


def fastest_peer(one_table):
    walls = {p: median_of(rs, "wall") for p, rs in one_table["runs"].items() if p in PEERS and passed(rs)}
    if not walls:
        return None, None
    best = min(walls, key=walls.get)
    return best, walls[best]


def format_table(profile, name, one_table, rtt):
    lines = [f"\n{profile}, {name}: {one_table['size_text']}, floor {one_table['floor']:.2f} s "
             f"(bytes / measured rate + {FLOOR_ROUND_TRIPS} round trips of {rtt * 1000:.1f} ms)",
             f"  {'tool':<16} {'wall s':>7} {'×peer':>6} {'×floor':>6} {'first s':>7} {'conns':>5} {'resumed':>7}"
             f" {'h2':>3} {'CPU s':>6}   runs (wall s)"]
    _, peer_wall = fastest_peer(one_table)
    for tool, runs in one_table["runs"].items():
        if not passed(runs):
            failed = next(r for r in runs if not r["ok"])
            lines.append(f"  {tool:<16} FAILED: {failed['note']}")
            continue
        wall = median_of(runs, "wall")
        ratio = f"{wall / peer_wall:6.2f}" if peer_wall else f"{'-':>6}"
        lines.append(f"  {tool:<16} {wall:7.2f} {ratio} {wall / one_table['floor']:6.2f}"
                     f" {median_of(runs, 'first_track'):7.3f} {max(r['connections'] for r in runs):5d}"
                     f" {max(r['resumed'] for r in runs):7d} {max(r['http2'] for r in runs):3d}"
                     f" {median_of(runs, 'cpu'):6.3f}   " + " ".join(f"{r['wall']:.2f}" for r in runs))
    return "\n".join(lines)


def summary_markdown(profiles):
    lines = ["| link | table | varnelto-dl s | fastest peer s | × peer | floor s | × floor | "
             "first track: varnelto-dl / peer s | 5 round trips s | connections: varnelto-dl / peer |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for results in profiles:
        link = f"{results['rtt_ms']:g} ms, {results['rate_mbit']:g} Mbit/s"
        if results.get("scripts_gzipped"):
            link += ", scripts gzipped"
        for name, one_table in results["tables"].items():
            ours = one_table["runs"].get(OURS)
            peer, peer_wall = fastest_peer(one_table)
            if not passed(ours):
                lines.append(f"| {link} | {name} | FAILED | | | | | | | |")
                continue
            wall = median_of(ours, "wall")
            peer_runs = one_table["runs"].get(peer, [])
            peer_text = f"{peer_wall:.2f} ({peer})" if peer else "–"
            lines.append(
                f"| {link} | {one_table['size_text']} | {wall:.2f} | {peer_text} | "
                f"{wall / peer_wall:.2f} | {one_table['floor']:.2f} | {wall / one_table['floor']:.2f} | "
                f"{median_of(ours, 'first_track'):.3f} / {median_of(peer_runs, 'first_track'):.3f} | "
                f"{FLOOR_ROUND_TRIPS * results['measured_rtt']:.3f} | "
                f"{max(r['connections'] for r in ours)} / {max(r['connections'] for r in peer_runs)} |"
                if peer else f"| {link} | {one_table['size_text']} | {wall:.2f} | – | | | | | | |")
        separate = results["tables"].get("list", {}).get("runs", {}).get(OURS_SEPARATE)
        listed = results["tables"].get("list", {}).get("runs", {}).get(OURS)
        if passed(separate) and passed(listed):
            saved = median_of(separate, "wall") - median_of(listed, "wall")
            handshakes = (max(r["connections"] for r in separate) - max(r["connections"] for r in listed))
            lines.append(f"| {link} | -i against 20 runs | {median_of(listed, 'wall'):.2f} | "
                         f"{median_of(separate, 'wall'):.2f} (20 runs) | "
                         f"{median_of(listed, 'wall') / median_of(separate, 'wall'):.2f} | | | | | "
                         f"{max(r['connections'] for r in listed)} / {max(r['connections'] for r in separate)} |")
            lines.append(f"|  | saved by -i | {saved:.2f} | | | | | | "
                         f"{handshakes} connections × {HANDSHAKE_ROUND_TRIPS} round trips = "
                         f"{handshakes * HANDSHAKE_ROUND_TRIPS * results['measured_rtt']:.2f} | |")
    return "\n".join(lines)


def draw(profiles, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    colours = {OURS: "#1f77b4", OURS_SEPARATE: "#9ecae1", "aria2c": "#ff7f0e", "curl": "#2ca02c"}
    panels = [(r, name) for r in profiles for name in r["tables"]]
    figure, axes = plt.subplots(1, len(panels), figsize=(3.4 * len(panels), 3.2), squeeze=False)
    for axis, (results, name) in zip(axes[0], panels):
        one_table = results["tables"][name]
        tools = list(one_table["runs"])
        for i, tool in enumerate(tools):
            runs = one_table["runs"][tool]
            if not passed(runs):
                axis.text(i, 0, "failed", ha="center", va="bottom", fontsize=7, rotation=90)
                continue
            wall = median_of(runs, "wall")
            axis.bar(i, wall, 0.6, color=colours.get(tool, "#999999"))
            axis.text(i, wall, f"{wall:.1f}\n{max(r['connections'] for r in runs)} conn", ha="center",
                      va="bottom", fontsize=6)
        axis.axhline(one_table["floor"], color="black", linestyle="--", linewidth=0.8)
        axis.set_xticks(range(len(tools)))
        axis.set_xticklabels(tools, fontsize=6, rotation=20)
        axis.tick_params(axis="y", labelsize=7)
        top = max([median_of(rs, "wall") for rs in one_table["runs"].values() if passed(rs)] + [one_table["floor"]])
        axis.set_ylim(0, top * 1.25)
        axis.set_title(f"{results['rtt_ms']:g} ms, {results['rate_mbit']:g} Mbit/s\n{one_table['size_text']}",
                       fontsize=8)
        axis.set_ylabel("wall seconds (median)", fontsize=7)
    from matplotlib.lines import Line2D
    figure.legend(handles=[Line2D([0], [0], color="black", linestyle="--", linewidth=0.8,
                                  label="floor: bytes / link rate + 5 round trips")],
                  loc="lower center", fontsize=8, frameon=False)
    figure.tight_layout(rect=(0, 0.06, 1, 1))
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return True


def report(args):
    profiles = [json.loads(p.read_text()) for p in args.results]
    tables = "\n".join(format_table(r["profile"], name, t, r["measured_rtt"])
                       for r in profiles for name, t in r["tables"].items())
    conditions = "; ".join(f"{r['profile']}: ping {r['measured_rtt'] * 1000:.1f} ms, bulk "
                           f"{r['measured_rate'] * 8 / 1e6:.1f} Mbit/s" for r in profiles)
    summary = summary_markdown(profiles)
    print("\n" + summary + "\n\n" + tables)
    args.report_dir.mkdir(parents=True, exist_ok=True)
    picture = args.report_dir / "link-benchmark.png"
    drawn = draw(profiles, picture)
    text = [f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} CPUs; {conditions}", "",
            "![Wall time of each tool per link and table, with the floor](link-benchmark.png)" if drawn else "",
            "", summary, "", "```", tables.strip("\n"), "```", ""]
    (args.report_dir / "link-benchmark.md").write_text("\n".join(text), encoding="utf-8")
    print(f"tables: {args.report_dir / 'link-benchmark.md'}" + (f", picture: {picture}" if drawn else ""))


def main():
    args = parse_args()
    if args.command == "run":
        if os.geteuid() != 0:
            print("link_bench.py: skipped: it runs tools in network namespaces, which needs root", file=sys.stderr)
            return
        args.build_dir = args.build_dir.resolve()
        run_profile(args)
    else:
        report(args)


if __name__ == "__main__":
    main()
