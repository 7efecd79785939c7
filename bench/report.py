#!/usr/bin/env python3
"""Turns the figures bench/run collected into bench/RESULTS.md and an SVG plot.

report.py RESULTS.tsv PROFILE ADMIN_PROFILE OUT.md OUT.svg

RESULTS.tsv lines are tab-separated: "wrk NAME CONNS RPS P50 P90 P99 BAD"
(a request type measured in several rounds has one line per round; the
median round counts), "warm NAME IR", "cold NAME IR" and "meta KEY TEXT".
PROFILE and ADMIN_PROFILE are callgrind_annotate's inclusive listings of the
100-ad display and of the admin results page.
Uses only the standard library.
"""
import math
import re
import sys

DESCRIPTIONS = {
    "nginx-static": "nginx: the card page, already rendered, as a static file",
    "static": "vokhost: the same bytes as a page without tags",
    "card": "vokhost: a page with one vokCreditCard tag",
    "ads-random-10": "banner display, 10 eligible ads, random rotation",
    "ads-sequential-10": "banner display, 10 eligible ads, sequential rotation",
    "ads-random-100": "banner display, 100 eligible ads, random rotation",
    "ads-sequential-100": "banner display, 100 eligible ads, sequential rotation",
    "ads-random-1000": "banner display, 1,000 eligible ads, random rotation",
    "ads-sequential-1000": "banner display, 1,000 eligible ads, sequential rotation",
    "ads-random-100-tmpfs": "banner display, 100 ads, random, state folder on tmpfs",
    "ads-pg-100": "banner display, 100 ads, PostgreSQL data source",
    "click": "click-through (BannerAd.vokmodule link of a displayed ad)",
    "guard": "vokCreditBank decrementAndRedirect (302)",
    "guard-tmpfs": "vokCreditBank decrementAndRedirect, state folder on tmpfs",
    "ads-random-100-tmpfs-nojournal": "banner display, 100 ads, random, tmpfs, change journal off",
    "guard-tmpfs-nojournal": "vokCreditBank decrementAndRedirect, tmpfs, change journal off",
    "ads-random-100-nojournal": "banner display, 100 ads, random, change journal off",
    "guard-nojournal": "vokCreditBank decrementAndRedirect, change journal off",
    "admin-results": "admin results page, 25 rows of 100,000 (login, POST)",
}
COLOURS = ["#000000", "#1f77b4", "#2ca02c", "#d62728", "#ff7f0e", "#9467bd", "#8c564b",
           "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#aec7e8", "#98df8a", "#ff9896",
           "#393b79", "#c5b0d5"]


def read(path):
    rounds, warm, cold, meta = {}, {}, {}, {}
    with open(path) as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if cells[0] == "wrk" and len(cells) == 8:
                name, conns = cells[1], int(cells[2])
                rps = float(cells[3]) if cells[3] else 0.0
                rounds.setdefault((name, conns), []).append(
                    (rps, cells[4], cells[5], cells[6], int(cells[7])))
            elif cells[0] in ("warm", "cold") and len(cells) == 3 and cells[2].isdigit():
                (warm if cells[0] == "warm" else cold)[cells[1]] = int(cells[2])
            elif cells[0] == "meta" and len(cells) == 3:
                meta[cells[1]] = cells[2]
    wrk = {}
    for (name, conns), runs in rounds.items():
        runs.sort(key=lambda run: run[0])
        wrk.setdefault(name, {})[conns] = runs[(len(runs) - 1) // 2] + (len(runs),)
    return wrk, warm, cold, meta


def grouped(n):
    return f"{n:,.0f}"


def ratio(wrk, name, conns):
    base = wrk.get("nginx-static", {}).get(conns)
    own = wrk.get(name, {}).get(conns)
    if not base or not own or base[0] == 0:
        return None
    return own[0] / base[0]


def marginal(warm, rotation):
    """Instructions per added ad between 10 and 100, and between 100 and 1,000."""
    c = [warm.get(f"ads-{rotation}-{n}") for n in (10, 100, 1000)]
    if None in c:
        return None
    return (c[1] - c[0]) / 90, (c[2] - c[1]) / 900


def goals(wrk, warm):
    lines = []
    conns = sorted(wrk.get("nginx-static", {}))
    for name, floor, what in (("card", 0.7, "one-tag page"),
                              ("ads-random-100", 0.1, "display with 100 ads (embedded store)")):
        ratios = [(c, ratio(wrk, name, c)) for c in conns]
        shown = ", ".join(f"{r:.2f} at {c}" for c, r in ratios if r is not None)
        met = [c for c, r in ratios if r is not None and r >= floor]
        verdict = ("**met** at every connection count" if len(met) == len(ratios)
                   else f"**missed** (met at {', '.join(map(str, met))} connections)" if met
                   else "**missed** at every connection count")
        lines.append(f"- {what} >= {floor} of nginx's static rate: {verdict} (ratio {shown}).")
    for name, what in (("ads-random-100", "display with 100 ads"),
                       ("guard", "decrementAndRedirect guard")):
        on, off = wrk.get(name + "-tmpfs", {}), wrk.get(name + "-tmpfs-nojournal", {})
        pairs = [(c, on[c][0], off[c][0]) for c in conns if c in on and c in off and off[c][0] > 0]
        if not pairs:
            continue
        shown = ", ".join(f"{rate_on / rate_off:.2f} at {c}" for c, rate_on, rate_off in pairs)
        met = all(rate_on >= 0.75 * rate_off for _, rate_on, rate_off in pairs)
        cost = ""
        if warm.get(name) and warm.get(name + "-nojournal"):
            cost = (f"; {grouped(warm[name] - warm[name + '-nojournal'])} instructions more a "
                    f"request, {warm[name] / warm[name + '-nojournal']:.2f} times")
        lines.append(f"- change journal, {what}: {'**met**' if met else '**missed**'}: with the "
                     f"journal at least 0.75 of the rate without it, state on tmpfs (ratio {shown}"
                     f"{cost}).")
    for rotation in ("random", "sequential"):
        m = marginal(warm, rotation)
        if m is None:
            continue
        spread = max(m) / min(m) if min(m) > 0 else float("inf")
        verdict = "**met**" if spread <= 1.5 else "**missed**"
        lines.append(f"- flat cost per ad, {rotation} rotation: {verdict}: each added ad costs "
                     f"{grouped(m[0])} instructions from 10 to 100 ads and {grouped(m[1])} "
                     f"from 100 to 1,000 (ratio {spread:.2f}; flat taken as within 1.5).")
    return lines


def throughput_table(wrk):
    rows = ["| Request | Conns | req/s | p50 | p90 | p99 | vs nginx static | non-2xx/3xx |",
            "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for name in DESCRIPTIONS:
        for conns, (rps, p50, p90, p99, bad, runs) in sorted(wrk.get(name, {}).items()):
            r = ratio(wrk, name, conns)
            median = f" (median of {runs})" if runs > 1 else ""
            rows.append(f"| {name} | {conns} | {grouped(rps)}{median} | {p50} | {p90} | {p99} | "
                        f"{'' if r is None else f'{r:.3f}'} | {bad} |")
    return rows


def cost_table(warm, cold):
    rows = ["| Request | warm instructions/request | cold render | instructions/ad |",
            "|---|---:|---:|---:|"]
    for name in DESCRIPTIONS:
        if name not in warm and name not in cold:
            continue
        m = re.match(r"ads-\w+-(\d+)$", name)
        per_ad = grouped(warm[name] / int(m.group(1))) if m and name in warm else ""
        rows.append(f"| {name} | {grouped(warm[name]) if name in warm else ''} | "
                    f"{grouped(cold[name]) if name in cold else ''} | {per_ad} |")
    return rows


def function_name(where):
    """The bare function name of a callgrind_annotate entry "file:function [object]"."""
    where = re.sub(r" \[[^\]]*\]$", "", where.strip())
    where = re.sub(r"^(?:\?\?\?|[^\s:()]+):(?!:)", "", where)
    where = re.sub(r" const$", "", where)
    if where.endswith(")"):
        depth = 0
        for i in range(len(where) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(where[i], 0)
            if depth == 0:
                where = where[:i]
                break
    return where


def profile_rows(path, limit, skip_above=101.0):
    """The first `limit` distinct functions of a callgrind_annotate listing
    whose share is below `skip_above` percent."""
    rows, seen = [], set()
    try:
        with open(path) as f:
            for line in f:
                m = re.match(r"\s*([\d,]+)\s+\(\s*([\d.]+)%\)\s+(.*)", line)
                if not m or float(m.group(2)) >= skip_above:
                    continue
                name = function_name(m.group(3))
                if name in seen or name.startswith("0x") or name == "PROGRAM TOTALS":
                    continue
                seen.add(name)
                rows.append(f"| {m.group(2)}% | {m.group(1)} | `{name[:100]}` |")
                if len(rows) >= limit:
                    break
    except OSError:
        pass
    return rows


def best(wrk, name):
    runs = wrk.get(name, {})
    return max(run[0] for run in runs.values()) if runs else None


def where_time_goes(wrk, warm):
    lines = []
    nginx = best(wrk, "nginx-static")
    guard, guard_tmpfs = best(wrk, "guard"), best(wrk, "guard-tmpfs")
    ads, ads_tmpfs = best(wrk, "ads-random-100"), best(wrk, "ads-random-100-tmpfs")
    lines.append(
        "Every display is one write transaction. The engine takes the store's write lock "
        "(`FairLock::Acquire`, host/db/store.cc) in `Session::Impl::OpenConnection` "
        "(host/db/engine.cc), that is when the tag opens its connection, before it reads "
        "anything, and releases it after `CloseConnection` has committed. So the whole tag "
        "runs under the lock, and displays of one database run one after another whatever the "
        "thread and connection counts: their rate is 1 / (time the lock is held), and more "
        "connections only lengthen the queue (p99 grows with them, req/s does not).")
    if guard and guard_tmpfs:
        flush = (1 / guard - 1 / guard_tmpfs) * 1e6
        lines += ["", (
            f"The commit: the store runs in WAL mode with `synchronous=FULL` "
            f"(host/db/sqlite_backend.cc), so every commit waits for an fsync of the WAL file "
            f"inside the lock. The decrementAndRedirect page does little else "
            f"({grouped(warm.get('guard', 0))} instructions): it reaches {grouped(guard)} req/s "
            f"with the state folder on disk and {grouped(guard_tmpfs)} on tmpfs, where the "
            f"flush is free, so the flush holds the lock about {flush:.0f} microseconds a "
            f"request on this disk.")]
    if ads and ads_tmpfs and "ads-random-100" in warm:
        lines += ["", (
            f"The work: the 100-ad display reaches {grouped(ads)} req/s on disk and "
            f"{grouped(ads_tmpfs)} on tmpfs, so without the flush the lock is held about "
            f"{1e6 / ads_tmpfs:.0f} microseconds a display, spent on "
            f"{grouped(warm['ads-random-100'])} instructions (callgrind), about "
            f"{grouped(warm['ads-random-100'] / 100)} per eligible ad. The table below shows "
            "where: each ad is read field by field through the database callback (the module's "
            "`GetFieldText`/`GetFieldInteger` -> `Session::Impl::GetValue`), the first read of "
            "each record runs its own `SELECT ... WHERE vok_id = ?` (`Session::Impl::ReadRow`) "
            "and every ad's weight takes a decimal division "
            "(`DecimalArithmetic::Divide`).")]
    if nginx:
        lines += ["", (
            f"To serve 0.1 of nginx's best static rate ({grouped(nginx / 10)} displays a second) "
            f"the lock could be held at most {1e7 / nginx:.0f} microseconds a display, flush "
            "included.")]
    return lines


def svg_plot(wrk, warm, path):
    width, height = 1180, 470
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>']

    def panel(x0, y0, w, h, title, xs, ymin, ymax, xlabel, ylabel, series, reference=None):
        lx = lambda v: x0 + (math.log(v) - math.log(xs[0])) / (math.log(xs[-1]) - math.log(xs[0])) * w
        ly = lambda v: y0 + h - (math.log10(v) - math.log10(ymin)) / (
            math.log10(ymax) - math.log10(ymin)) * h
        out.append(f'<text x="{x0 + w / 2}" y="{y0 - 12}" text-anchor="middle" '
                   f'font-size="13" font-weight="bold">{title}</text>')
        out.append(f'<rect x="{x0}" y="{y0}" width="{w}" height="{h}" fill="none" stroke="#444"/>')
        decade = math.floor(math.log10(ymin))
        while 10 ** decade <= ymax:
            for m in (1, 2, 5):
                v = m * 10 ** decade
                if ymin <= v <= ymax:
                    y = ly(v)
                    out.append(f'<line x1="{x0}" x2="{x0 + w}" y1="{y:.1f}" y2="{y:.1f}" '
                               f'stroke="#ddd"/>')
                    out.append(f'<text x="{x0 - 4}" y="{y + 4:.1f}" text-anchor="end">'
                               f'{v:,.0f}</text>')
            decade += 1
        for v in xs:
            out.append(f'<line x1="{lx(v):.1f}" x2="{lx(v):.1f}" y1="{y0}" y2="{y0 + h}" '
                       f'stroke="#eee"/>')
            out.append(f'<text x="{lx(v):.1f}" y="{y0 + h + 14}" text-anchor="middle">{v:,}</text>')
        out.append(f'<text x="{x0 + w / 2}" y="{y0 + h + 30}" text-anchor="middle">{xlabel}</text>')
        out.append(f'<text x="{x0 - 72}" y="{y0 + h / 2}" text-anchor="middle" '
                   f'transform="rotate(-90 {x0 - 72} {y0 + h / 2})">{ylabel}</text>')
        if reference:
            (ax, ay), (bx, by) = reference
            out.append(f'<line x1="{lx(ax):.1f}" y1="{ly(ay):.1f}" x2="{lx(bx):.1f}" '
                       f'y2="{ly(by):.1f}" stroke="#999" stroke-dasharray="5,4"/>')
        for i, (label, points) in enumerate(series):
            colour = COLOURS[i % len(COLOURS)]
            pts = " ".join(f"{lx(x):.1f},{ly(y):.1f}" for x, y in points if y > 0)
            out.append(f'<polyline points="{pts}" fill="none" stroke="{colour}" stroke-width="2"/>')
            for x, y in points:
                if y > 0:
                    out.append(f'<circle cx="{lx(x):.1f}" cy="{ly(y):.1f}" r="3" fill="{colour}"/>')
            out.append(f'<rect x="{x0 + w + 10}" y="{y0 + 4 + i * 15}" width="12" height="3" '
                       f'fill="{colour}"/>')
            out.append(f'<text x="{x0 + w + 26}" y="{y0 + 9 + i * 15}">{label}</text>')

    series = [(name, sorted((c, v[0]) for c, v in wrk[name].items()))
              for name in DESCRIPTIONS if name in wrk]
    conns = sorted({c for _, pts in series for c, _ in pts})
    values = [y for _, pts in series for _, y in pts if y > 0]
    if len(conns) >= 2 and values:
        panel(90, 50, 380, 360, "Throughput against connections (wrk)", conns,
              10 ** math.floor(math.log10(min(values))), 10 ** math.ceil(math.log10(max(values))),
              "connections", "requests per second", series)
    ads = (10, 100, 1000)
    cost = [(f"{rotation} rotation", [(n, warm.get(f"ads-{rotation}-{n}", 0)) for n in ads])
            for rotation in ("random", "sequential")]
    values = [y for _, pts in cost for _, y in pts if y > 0]
    if values:
        top = warm.get("ads-random-1000") or max(values)
        panel(790, 50, 230, 360, "Cost of a display against eligible ads", list(ads),
              10 ** math.floor(math.log10(min(values) / 2)),
              10 ** math.ceil(math.log10(max(values) * 1.5)), "eligible ads in the group",
              "instructions per request (callgrind)", cost,
              reference=((10, top / 100), (1000, top)))
        out.append(f'<text x="790" y="{height - 12}" fill="#666">dashed: cost proportional to '
                   'the ad count</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    results, profile, admin_profile, md_path, svg_path = sys.argv[1:6]
    wrk, warm, cold, meta = read(results)
    svg_plot(wrk, warm, svg_path)
    md = ["# Benchmark results", "",
          "Written by `bench/run` (see the README's Benchmarks section); run it again to "
          "refresh. Figures from one run on one machine: compare ratios and instruction "
          "counts, not absolute rates, between machines.", ""]
    for key, label in (("date", "Date"), ("machine", "Machine"), ("load", "Load average at the end"),
                       ("commit", "Commit"), ("versions", "Tools"), ("setup", "Setup"),
                       ("postgres", "PostgreSQL")):
        if key in meta:
            md.append(f"- {label}: {meta[key]}")
    load = re.match(r"([\d.]+)", meta.get("load", ""))
    cpus = re.search(r"(\d+) logical CPUs", meta.get("machine", ""))
    if load and cpus and float(load.group(1)) > int(cpus.group(1)) / 2:
        md += ["", f"The machine was busy with other work during this run (load average "
               f"{load.group(1)} on {cpus.group(1)} CPUs): request rates are noisy, by a third "
               "or more from run to run; the instruction counts are not affected (they repeat "
               "to within 1%)."]
    md += ["", "![throughput and cost per ad](results.svg)", "", "## Goals", ""]
    md += goals(wrk, warm)
    md += ["", "## Throughput and latency (wrk)", "",
           "Ratios are to nginx's static page at the same connection count."]
    md += [""] + throughput_table(wrk)
    md += ["", "## Instructions per request (callgrind)", "",
           "Warm: a vokhost with one worker thread under callgrind, counting only inside the "
           "request handler (`Site::Counted`, which both `Site::Handle` and `Site::Start` "
           "call), the mean of 10 requests after 3 warm-up requests "
           "(1 request for the sequential displays, see below); a served vokhost because the "
           "admin page needs a login, which only a served request carries. Cold: one "
           "`vokhost render` of the page, handler only; it includes first-use work (reading the "
           "page, preparing statements, the store's first open of a data source)."]
    md += [""] + cost_table(warm, cold)
    for rotation in ("random", "sequential"):
        m = marginal(warm, rotation)
        if m:
            md.append(f"\nCost per added ad, {rotation} rotation: {grouped(m[0])} instructions "
                      f"(10 to 100 ads), {grouped(m[1])} (100 to 1,000 ads).")
    md.append("\nA sequential display walks from the first ad to the one marked next, so its "
              "cost depends on where the marker stands (wrk's figures are over whole rotations). "
              "Its instruction counts are of one display with the marker on the group's last ad, "
              "that is one that walks every ad: the cost of n ads.")
    md += ["", "## Where the time of a display goes", ""]
    md += where_time_goes(wrk, warm)
    rows = profile_rows(profile, 25, skip_above=99.0)
    if rows:
        md += ["", "Inclusive instructions of 10 warm 100-ad displays (callgrind; the frames "
               "above the tag's handler left out):", "",
               "| share | instructions | function |", "|---:|---:|---|"] + rows
    pg = best(wrk, "ads-pg-100")
    if pg:
        md += ["", f"On the PostgreSQL data source (through ODBC) the 100-ad display reaches "
               f"{grouped(pg)} req/s at best, about the same at every connection count, so it "
               "serialises as well; this run does not profile it."]
    rows = profile_rows(admin_profile, 12, skip_above=98.0)
    if rows:
        md += ["", "## Where the time of the admin results page goes", "",
               f"The page of 25 rows costs {grouped(warm.get('admin-results', 0))} instructions; "
               "the search behind it visits every record of the selection, all 100,000 of them "
               "(inclusive instructions of 10 warm pages, frames above the tag's handler left "
               "out):", "", "| share | instructions | function |", "|---:|---:|---|"] + rows
    md.append("")
    with open(md_path, "w") as f:
        f.write("\n".join(md))


if __name__ == "__main__":
    main()
