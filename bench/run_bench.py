#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times varnelto-dl, the command-line program, against aria2c, curl and wget on the same
courses, served by nginx on 127.0.0.1 over HTTP and HTTPS, with and without an
added delay before each answer. Prints one table per set, protocol and delay.

Every tool's output is compared byte for byte with the served files before its
time counts. Use --quick for a short run; --help lists the knobs.
"""

import argparse
import math
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

import report

MIB = 1 << 20
WORKERS = 10
OURS = "varnelto-dl"
TOOLS = (OURS, "aria2c", "curl", "wget")
PEERS = ("aria2c", "curl")
ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"
RUN_TIME_LIMIT = 1800  # seconds; a tool that hangs must not hold the run forever


@dataclass
class data_set:
    name: str
    count: int
    size: int


@dataclass
class track_entry:
    title: str          # as written in the track script
    file_name: str      # the name varnelto-dl gives it on disk
    path: str           # the track address's path, below the origin
    served: Path = None  # the file nginx answers the download address with


@dataclass
class scenario:
    protocol: str
    delay_ms: int
    port: int

    @property
    def key(self):
        return f"{self.protocol}{self.delay_ms}"

    @property
    def origin(self):
        return f"{self.protocol}://127.0.0.1:{self.port}"


@dataclass
class run_result:
    ok: bool
    wall: float = 0.0
    cpu: float = 0.0
    rss_kib: int = 0
    track_connections: int = 0
    all_connections: int = 0
    resumed: int = 0
    reading: float = 0.0  # varnelto-dl only: from its start until it has read the page and the script
    note: str = ""


@dataclass
class table:
    title: str
    size_text: str      # "200 × 1 MiB"
    estimate: float
    results: dict = field(default_factory=dict)  # tool -> [run_result]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, type=Path, help="build folder holding cli/varnelto-dl")
    parser.add_argument("--work-dir", type=Path, default=Path(tempfile.gettempdir()),
                        help="parent of the temporary folder holding served data and downloads (default: %(default)s)")
    parser.add_argument("--quick", action="store_true",
                        help="small sets and one repetition (same as --count-scale 0.2 --size-scale 0.125 --reps 1)")
    parser.add_argument("--count-scale", type=float, default=1.0, help="multiplies the number of tracks of each set")
    parser.add_argument("--size-scale", type=float, default=1.0, help="multiplies the size of each track")
    parser.add_argument("--reps", type=int, default=3, help="runs of each tool per table; the median counts")
    parser.add_argument("--sets", default="a,b,c", help="which of the sets a, b, c to run")
    parser.add_argument("--protocols", default="http,https")
    parser.add_argument("--delays", default="0,20", help="milliseconds nginx waits before each answer")
    parser.add_argument("--tools", default=",".join(TOOLS))
    parser.add_argument("--probe-mib", type=int, default=0,
                        help="size of the file timed for loopback bandwidth (default: 512, 64 with --quick)")
    parser.add_argument("--keep", action="store_true", help="leave the temporary folder in place")
    parser.add_argument("--report-dir", type=Path,
                        help="where the picture (benchmark.png) and the tables (benchmark.md) of the run go "
                             "(default: BUILD_DIR/report; docs/ for the figures the README shows)")
    args = parser.parse_args()
    if args.quick:
        args.count_scale, args.size_scale, args.reps = 0.2, 0.125, 1
    if not args.probe_mib:
        args.probe_mib = 64 if args.quick else 512
    args.sets = [s for s in args.sets.split(",") if s]
    args.protocols = [p for p in args.protocols.split(",") if p]
    args.delays = [int(d) for d in args.delays.split(",") if d]
    args.tools = [t for t in args.tools.split(",") if t]
    if args.report_dir is None:
        args.report_dir = args.build_dir / "report"
    for tool in args.tools:
        if tool not in TOOLS:
            parser.error(f"unknown tool {tool}")
    return args


def make_sets(args):
    full = {"a": (200, 1 * MIB), "b": (1000, 64 << 10), "c": (20, 50 * MIB)}
    sets = []
    for name in args.sets:
        count, size = full[name]
        sets.append(data_set(name, max(1, round(count * args.count_scale)), max(1, round(size * args.size_scale))))
    return sets


def describe_size(size):
    if size >= MIB:
        return f"{size / MIB:g} MiB"
    return f"{size / 1024:g} KiB"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# Half the tracks Chinese (title and address), half ASCII; some titles are
# quoted in the script, as on the site, and lose their quotes on disk.
def make_tracks(one_set):
    tracks = []
    for i in range(one_set.count):
        n = f"{i + 1:04d}"
        if i % 2 == 0:
            name = f"第{n}课 声母和韵母"
            written = f"'{name}'" if i % 4 == 0 else name
            tracks.append(track_entry(written, name + ".mp3", f"/{one_set.name}/课程/第{n}课.m4a"))
        else:
            name = f"Lesson {n} tones"
            tracks.append(track_entry(name, name + ".mp3", f"/{one_set.name}/audio/lesson{n}.m4a"))
    return tracks


def request_addresses(build_dir, addresses):
    tool = build_dir / "bench" / "bench_request_addresses"
    done = subprocess.run([str(tool)], input="\n".join(addresses) + "\n", capture_output=True,
                          text=True, check=True, timeout=60)
    lines = done.stdout.split("\n")[:-1]
    if len(lines) != len(addresses):
        raise SystemExit("bench_request_addresses gave the wrong number of lines")
    return lines


def served_path(www, request_address):
    path = urllib.parse.urlsplit(request_address).path
    return www / urllib.parse.unquote_to_bytes(path).decode("utf-8").lstrip("/")


def write_random_file(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left:
            piece = min(left, 4 * MIB)
            out.write(os.urandom(piece))
            left -= piece


def warm_memory(folder, size):
    """Writes `size` bytes to a file and deletes it. On a virtual machine the
    first touch of guest memory also faults on the host, several times the
    cost of a later touch; without this, whichever tool runs first pays for
    pages that the later ones get warm."""
    path = folder / "warm-up.bin"
    zeros = bytes(4 * MIB)
    with open(path, "wb") as out:
        for _ in range(max(1, size // len(zeros))):
            out.write(zeros)
    path.unlink()


def make_course_page(title, script_address):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title
            + "</title></head><body>\n<div class=\"biaoqian1\"><div>\n<script src=\"/static/player.js\"></script>\n"
            "<script src=\"" + script_address + "\"></script>\n</div></div>\n</body></html>\n")


def make_track_script(pairs):
    script = "var musicList = [\n"
    for title, address in pairs:
        script += "  {\n    title : " + title + ",\n    src    : '" + address + "',\n  },\n"
    return script + "];\n"


def course_title(one_set):
    return f"基准课程 {one_set.name}"


def write_data(args, root, sets, scenarios):
    """Writes the served files, and per scenario and set the course page, the
    track script and the other tools' lists."""
    www = root / "www"
    courses = {}
    for one_set in sets:
        tracks = make_tracks(one_set)
        # Paths are the same for every origin; the origin only joins the prefix.
        reference = request_addresses(args.build_dir, ["http://127.0.0.1:1" + t.path for t in tracks])
        seen = set()
        for entry, address in zip(tracks, reference):
            entry.served = served_path(www, address)
            if entry.served in seen:
                raise SystemExit(f"two tracks map to {entry.served}")
            seen.add(entry.served)
            write_random_file(entry.served, one_set.size)
        for place in scenarios:
            addresses = [place.origin + t.path for t in tracks]
            wire = request_addresses(args.build_dir, addresses)
            base = f"pages/{place.key}/{one_set.name}"
            folder = www / base
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "index.html").write_text(
                make_course_page(course_title(one_set), f"{place.origin}/{base}/tracks.js"), encoding="utf-8")
            (folder / "tracks.js").write_text(
                make_track_script([(t.title, a) for t, a in zip(tracks, addresses)]), encoding="utf-8")
            lists = root / "lists" / place.key / one_set.name
            lists.mkdir(parents=True, exist_ok=True)
            with open(lists / "aria2.txt", "w", encoding="utf-8") as out:
                for entry, address in zip(tracks, wire):
                    out.write(f"{address}\n  out={entry.file_name}\n")
            with open(lists / "curl.txt", "w", encoding="utf-8") as out:
                for entry, address in zip(tracks, wire):
                    out.write(f"url = \"{curl_quote(address)}\"\noutput = \"{curl_quote(entry.file_name)}\"\n")
            with open(lists / "wget.txt", "w", encoding="utf-8") as out:
                out.write("".join(a + "\n" for a in wire))
            courses[(place.key, one_set.name)] = {
                "page": f"{place.origin}/{base}/index.html",
                "tracks": tracks,
                "wire": wire,
                "lists": lists,
            }
    return courses


def curl_quote(text):
    return text.replace("\\", "\\\\").replace("\"", "\\\"")


def make_certificate(root):
    key, cert = root / "key.pem", root / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return key, cert


# sendfile and keep-alive on; a connection may carry any number of requests,
# so the tools' own reuse is what the log shows. The delay is the echo
# module's non-blocking timer, after which the request is handed to the
# static file handler unchanged.
def write_nginx_config(root, scenarios, key, cert):
    www = root / "www"
    servers = []
    for place in scenarios:
        tls = f"""
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache shared:SSL:10m;""" if place.protocol == "https" else ""
        if place.delay_ms:
            where = f"""
        location / {{
            echo_sleep {place.delay_ms / 1000:.3f};
            echo_exec @file;
        }}
        location @file {{ }}"""
        else:
            where = "\n        location / { }"
        servers.append(f"""
    server {{
        listen 127.0.0.1:{place.port} default_server{' ssl' if place.protocol == 'https' else ''};
        server_name _;
        root {www};{tls}{where}
    }}""")
    config = nginx_config(root, f"load_module {ECHO_MODULE};\nworker_processes auto;",
                          "$connection $connection_requests $server_port $status $body_bytes_sent "
                          "$ssl_session_reused $uri", "".join(servers))
    (root / "nginx-tmp").mkdir(exist_ok=True)
    path = root / "nginx.conf"
    path.write_text(config)
    return path


def nginx_config(root, top, log_fields, servers):
    """nginx's configuration for a benchmark under `root`: `top` (modules,
    workers) first, each answer logged with `log_fields`, then `servers`."""
    user = "user root;\n" if os.geteuid() == 0 else ""
    return f"""{user}{top}
daemon off;
pid {root}/nginx.pid;
error_log {root}/nginx-error.log warn;
events {{ worker_connections 4096; }}
http {{
    types {{ text/html html; application/javascript js; audio/mpeg mp3; }}
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 120s;
    keepalive_requests 1000000;
    client_body_temp_path {root}/nginx-tmp/body;
    proxy_temp_path {root}/nginx-tmp/proxy;
    fastcgi_temp_path {root}/nginx-tmp/fastcgi;
    uwsgi_temp_path {root}/nginx-tmp/uwsgi;
    scgi_temp_path {root}/nginx-tmp/scgi;
    log_format bench '{log_fields}';
    access_log {root}/access.log bench;
{servers}
}}
"""


def start_nginx(root, config, scenarios):
    server = subprocess.Popen(["nginx", "-p", str(root), "-c", str(config)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 15
    pending = {p.port for p in scenarios}
    while pending and time.monotonic() < deadline:
        if server.poll() is not None:
            raise SystemExit("nginx did not start: " + server.stderr.read().decode(errors="replace"))
        for port in list(pending):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                pending.discard(port)
            except OSError:
                pass
        time.sleep(0.05)
    if pending:
        server.terminate()
        raise SystemExit(f"nginx is not answering on ports {sorted(pending)}")
    return server


def stop_nginx(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(timeout=15)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=15)


def measure_bandwidth(place, cert, probe_name):
    """Best of three single curl transfers of one large file to /dev/null, in bytes a second."""
    best = 0.0
    for _ in range(3):
        done = subprocess.run(["curl", "-sS", "--fail", "--cacert", str(cert), "-o", "/dev/null",
                               "-w", "%{speed_download}", f"{place.origin}/{probe_name}"],
                              capture_output=True, text=True, timeout=300, check=True)
        best = max(best, float(done.stdout.strip().replace(",", ".")))
    return best


def read_usage(path):
    """CPU seconds and peak RSS in KiB, as bench_measured_run wrote them."""
    try:
        cpu, rss = path.read_text().split()
        return float(cpu), int(rss)
    except (OSError, ValueError):
        return math.nan, 0


def tool_command(tool, args, course, outdir, cert):
    lists = course["lists"]
    if tool == OURS:
        command = [str(args.build_dir / "cli" / "varnelto-dl"), "-d", str(outdir), course["page"]]
        if course["page"].startswith("https:"):
            command[1:1] = ["--ca-file", str(cert)]
        return command
    if tool == "aria2c":
        return ["aria2c", "-j10", "-x1", "-i", str(lists / "aria2.txt"), "-d", str(outdir), "-q",
                f"--ca-certificate={cert}"]
    if tool == "curl":
        return ["curl", "--parallel", "--parallel-max", "10", "-sS", "--no-progress-meter", "--fail",
                "-K", str(lists / "curl.txt"), "--output-dir", str(outdir), "--cacert", str(cert)]
    return ["wget", "-q", "-i", str(lists / "wget.txt"), "-P", str(outdir), "--restrict-file-names=nocontrol",
            f"--ca-certificate={cert}"]


def expected_outputs(tool, one_set, course):
    if tool == OURS:
        folder = course_title(one_set)
        return {f"{folder}/{t.file_name}": t.served for t in course["tracks"]}
    if tool == "wget":
        # wget names a file after the last segment of its address, decoded.
        return {urllib.parse.unquote(urllib.parse.urlsplit(a).path.rsplit("/", 1)[-1]): t.served
                for t, a in zip(course["tracks"], course["wire"])}
    return {t.file_name: t.served for t in course["tracks"]}


def same_bytes(first, second):
    if first.stat().st_size != second.stat().st_size:
        return False
    with open(first, "rb") as a, open(second, "rb") as b:
        while True:
            piece = a.read(4 * MIB)
            if piece != b.read(4 * MIB):
                return False
            if not piece:
                return True


def check_outputs(outdir, expected):
    found = set()
    for folder, _, files in os.walk(outdir):
        for name in files:
            found.add(str((Path(folder) / name).relative_to(outdir)))
    extra = sorted(found - set(expected))
    missing = sorted(set(expected) - found)
    if missing:
        return f"{len(missing)} files missing, e.g. {missing[0]!r}"
    if extra:
        return f"{len(extra)} unexpected files, e.g. {extra[0]!r}"
    for name, source in expected.items():
        if not same_bytes(outdir / name, source):
            return f"{name!r} differs from the served file"
    return ""


class access_log:
    def __init__(self, path):
        self.path = path
        self.offset = 0

    def skip_to_end(self):
        self.offset = self.path.stat().st_size if self.path.exists() else 0

    # nginx writes a request's line once the answer has been sent, which may
    # come just after the client has seen the last byte and exited.
    # `port`: only the lines of answers on it; none: every line.
    def new_lines(self, port, want_tracks, wait_seconds=5):
        deadline = time.monotonic() + wait_seconds
        while True:
            with open(self.path, "rb") as log:
                log.seek(self.offset)
                data = log.read()
            complete = data[: data.rfind(b"\n") + 1]
            lines = [line.split(" ", 6) for line in complete.decode("utf-8", errors="replace").splitlines()]
            lines = [line for line in lines if len(line) == 7 and (port is None or line[2] == str(port))]
            tracks = [line for line in lines if line[6].endswith(".mp3")]
            if len(tracks) >= want_tracks or time.monotonic() > deadline:
                self.offset += len(complete)
                return lines, tracks
            time.sleep(0.05)


def run_once(tool, args, course, one_set, place, root, cert, log):
    outdir = root / "out" / tool
    shutil.rmtree(outdir, ignore_errors=True)
    outdir.mkdir(parents=True)
    usage_file = root / "usage.txt"
    usage_file.unlink(missing_ok=True)
    command = [str(args.build_dir / "bench" / "bench_measured_run"), str(usage_file)] + tool_command(
        tool, args, course, outdir, cert)
    # What the run before wrote (and removed) goes to the disk now, not
    # while this one is timed.
    os.sync()
    log.skip_to_end()
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # varnelto-dl says 正在下载，共N个 as soon as it has read the page and the
    # script; when that line arrives is its reading time.
    stderr = []
    read_at = []

    def read_stderr():
        for line in process.stderr:
            if not read_at and line.startswith("正在下载".encode()):
                read_at.append(time.monotonic())
            stderr.append(line)

    reader = threading.Thread(target=read_stderr, daemon=True)
    reader.start()
    # wait() with a timeout polls every 50 ms, which would round every wall
    # time up; a plain wait() ends the moment the tool does, and a timer kills
    # a tool that hangs.
    watchdog = threading.Timer(RUN_TIME_LIMIT, process.kill)
    watchdog.start()
    returncode = process.wait()
    wall = time.monotonic() - started
    watchdog.cancel()
    if returncode == -9 and wall >= RUN_TIME_LIMIT:
        shutil.rmtree(outdir, ignore_errors=True)
        return run_result(False, note=f"no end after {RUN_TIME_LIMIT} s")
    reader.join()
    lines, tracks = log.new_lines(place.port, one_set.count)
    cpu, rss = read_usage(usage_file)
    result = run_result(True, wall, cpu, rss,
                        track_connections=len({line[0] for line in tracks}),
                        all_connections=len({line[0] for line in lines}),
                        resumed=len({line[0] for line in tracks if line[5] == "r"}))
    if read_at:
        result.reading = read_at[0] - started
    if returncode != 0:
        result.ok = False
        message = b"".join(stderr).decode(errors="replace").strip().splitlines()
        result.note = f"exit {returncode}: " + (message[-1] if message else "")
    else:
        result.note = check_outputs(outdir, expected_outputs(tool, one_set, course))
        result.ok = not result.note
    shutil.rmtree(outdir, ignore_errors=True)
    return result


def balanced_orders(tools):
    """Orders of the tools for successive runs of a table in which each tool
    comes first, and comes right after each other tool, equally often (a
    Williams design). A plain rotation put the same tool before varnelto-dl
    in three runs of four: whatever a run leaves behind (a long idle stretch
    after wget's single connection, memory freed to the host) would then
    always fall on the same tool."""
    count = len(tools)
    first = [0]
    low, high = 1, count - 1
    while len(first) < count:
        first.append(low)
        low += 1
        if len(first) < count:
            first.append(high)
            high -= 1
    rows = [[(index + shift) % count for index in first] for shift in range(count)]
    if count % 2:
        # With an odd count, the rows read backwards are needed as well.
        rows += [row[::-1] for row in rows]
    return [[tools[index] for index in row] for row in rows]


def median_of(results, what):
    return statistics.median(what(r) for r in results)


def format_table(one_table, tools, protocol):
    lines = [one_table.title]
    header = f"  {'tool':<11} {'wall s':>8} {'×peer':>6} {'CPU s':>7} {'RSS MiB':>8} {'conns':>6}"
    if protocol == "https":
        header += f" {'resumed':>7}"
    header += "   runs (wall s)"
    lines.append(header)
    peer_walls = [median_of(one_table.results[p], lambda r: r.wall)
                  for p in PEERS if p in one_table.results and all(r.ok for r in one_table.results[p])]
    fastest_peer = min(peer_walls) if peer_walls else None
    for tool in tools:
        results = one_table.results.get(tool, [])
        if not results:
            continue
        if not all(r.ok for r in results):
            failed = next(r for r in results if not r.ok)
            lines.append(f"  {tool:<11} FAILED: {failed.note}")
            continue
        wall = median_of(results, lambda r: r.wall)
        ratio = f"{wall / fastest_peer:6.2f}" if fastest_peer else f"{'-':>6}"
        row = (f"  {tool:<11} {wall:8.2f} {ratio} {median_of(results, lambda r: r.cpu):7.3f}"
               f" {max(r.rss_kib for r in results) / 1024:8.1f} {max(r.track_connections for r in results):6d}")
        if protocol == "https":
            row += f" {max(r.resumed for r in results):7d}"
        row += "   " + " ".join(f"{r.wall:.2f}" for r in results)
        lines.append(row)
    ours = one_table.results.get(OURS, [])
    if ours and all(r.ok for r in ours):
        extra = max(r.all_connections - r.track_connections for r in ours)
        lines.append(f"  {OURS}: reading the page and the script took {median_of(ours, lambda r: r.reading):.3f} s"
                     f" of its wall time, on {extra} more connection(s); the others are handed the list")
    lines.append(f"  physical estimate {one_table.estimate:.2f} s")
    return "\n".join(lines)


def check_targets(tables):
    """One line per target and table: met or not, with the figures."""
    lines = []
    for (set_name, protocol, delay), one_table in tables.items():
        ours = one_table.results.get(OURS)
        peers = {p: one_table.results[p] for p in PEERS if p in one_table.results}
        if not ours or not peers:
            continue
        label = f"set {set_name} {protocol} {delay} ms"
        if not all(r.ok for r in ours):
            lines.append(f"  {label}: {OURS} FAILED")
            continue
        ok_peers = {p: rs for p, rs in peers.items() if all(r.ok for r in rs)}
        if not ok_peers:
            continue
        walls = {p: median_of(rs, lambda r: r.wall) for p, rs in ok_peers.items()}
        fastest = min(walls, key=walls.get)
        wall = median_of(ours, lambda r: r.wall)
        cpu = median_of(ours, lambda r: r.cpu)
        peer_cpu = median_of(ok_peers[fastest], lambda r: r.cpu)
        # The page and the script come over one more connection, closed before
        # the workers start; the bound is on the workers' connections.
        conns = max(r.track_connections for r in ours)
        verdict = lambda good: "met" if good else "NOT met"
        tracks_only = wall - median_of(ours, lambda r: r.reading)
        lines.append(f"  {label}: wall {wall / walls[fastest]:.2f}× {fastest} ({verdict(wall <= walls[fastest])}),"
                     f" {tracks_only / walls[fastest]:.2f}× without reading the page and the script; "
                     f"CPU {cpu:.3f} s vs {fastest} {peer_cpu:.3f} s ({verdict(cpu <= peer_cpu)}); "
                     f"track connections {conns} ({verdict(conns <= WORKERS)})")
        if set_name == "c":
            rss = max(r.rss_kib for r in ours) / 1024
            lines.append(f"  {label}: {OURS} peak RSS {rss:.1f} MiB ({verdict(rss <= 64)})")
    return lines


def write_report(args, tables, tables_text, targets, conditions):
    summary = report.summary_markdown(tables)
    print("\nSummary (medians; CPU is user + system of the whole process):\n" + summary)
    picture = args.report_dir / "benchmark.png"
    if report.draw(tables, args.tools, picture):
        print(f"picture: {picture}")
    else:
        print("no picture: matplotlib is missing (Debian package python3-matplotlib)")
    report.write_tables(args.report_dir / "benchmark.md", conditions, tables_text, summary, targets)
    print(f"tables: {args.report_dir / 'benchmark.md'}")


def uptime():
    with open("/proc/loadavg") as load:
        return "load average " + " ".join(load.read().split()[:3])


def main():
    args = parse_args()
    args.build_dir = args.build_dir.resolve()
    for needed in ("nginx", "openssl", "curl") + tuple(t for t in args.tools if t in ("aria2c", "wget")):
        if not shutil.which(needed):
            raise SystemExit(f"{needed} is not installed (bench/run.sh installs it)")
    if not os.path.exists(ECHO_MODULE):
        raise SystemExit(f"{ECHO_MODULE} is missing (Debian package libnginx-mod-http-echo)")

    sets = make_sets(args)
    args.work_dir.mkdir(parents=True, exist_ok=True)
    root = Path(tempfile.mkdtemp(prefix="course-bench-", dir=args.work_dir))
    os.chmod(root, 0o755)
    server = None
    began = time.monotonic()
    try:
        scenarios = [scenario(p, d, free_port()) for p in args.protocols for d in args.delays]
        print(f"work folder {root} (served data and downloads on one file system)")
        before = uptime()
        tables_text = []
        print(f"before: {before}, {os.cpu_count()} CPUs")
        print("writing data sets:", ", ".join(
            f"({s.name}) {s.count} × {describe_size(s.size)}" for s in sets), flush=True)
        courses = write_data(args, root, sets, scenarios)
        probe_name = "probe.bin"
        write_random_file(root / "www" / probe_name, args.probe_mib * MIB)
        warm_memory(root, max(256 * MIB, 2 * max(s.count * s.size for s in sets)))
        key, cert = make_certificate(root)
        server = start_nginx(root, write_nginx_config(root, scenarios, key, cert), scenarios)
        log = access_log(root / "access.log")

        bandwidth = {}
        for protocol in args.protocols:
            place = min((p for p in scenarios if p.protocol == protocol), key=lambda p: p.delay_ms)
            bandwidth[protocol] = measure_bandwidth(place, cert, probe_name)
            print(f"loopback bandwidth, one curl transfer of {args.probe_mib} MiB over {protocol.upper()}: "
                  f"{bandwidth[protocol] / 1e9:.2f} GB/s", flush=True)

        tables = {}
        for one_set in sets:
            for place in scenarios:
                course = courses[(place.key, one_set.name)]
                estimate = (math.ceil(one_set.count / WORKERS) * place.delay_ms / 1000
                            + one_set.count * one_set.size / bandwidth[place.protocol])
                size_text = f"{one_set.count} × {describe_size(one_set.size)}"
                one_table = table(
                    f"\nSet ({one_set.name}) {size_text}, {place.protocol.upper()}, delay {place.delay_ms} ms",
                    size_text, estimate)
                orders = balanced_orders(args.tools)
                for rep in range(args.reps):
                    for tool in orders[rep % len(orders)]:
                        result = run_once(tool, args, course, one_set, place, root, cert, log)
                        one_table.results.setdefault(tool, []).append(result)
                tables[(one_set.name, place.protocol, place.delay_ms)] = one_table
                text = format_table(one_table, args.tools, place.protocol)
                tables_text.append(text)
                print(text, flush=True)

        targets = check_targets(tables)
        print(f"\nTargets ({OURS} against the faster of aria2c and curl in each table):")
        for line in targets:
            print(line)
        errors = [line for line in (root / "nginx-error.log").read_text(errors="replace").splitlines()
                  if "[error]" in line or "[crit]" in line or "[alert]" in line]
        if errors:
            print(f"\nnginx logged {len(errors)} errors, the first: {errors[0]}")
        after = uptime()
        print(f"\nafter: {after}; whole run {time.monotonic() - began:.0f} s")
        write_report(args, tables, "\n".join(tables_text), targets,
                     f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} CPUs; before: {before}, after: {after}; "
                     + ", ".join(f"loopback {p.upper()} {b / 1e9:.2f} GB/s" for p, b in bandwidth.items()))
    finally:
        if server:
            stop_nginx(server)
        if args.keep:
            print(f"kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
