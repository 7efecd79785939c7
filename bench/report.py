#!/usr/bin/env python3
"""Turns the figures bench/run collected into bench/RESULTS.md and an SVG plot.

report.py RESULTS.tsv PROFILE ADMIN_PROFILE OUT.md OUT.svg [BEFORE.tsv]

RESULTS.tsv lines are tab-separated: "wrk NAME CONNS RPS P50 P90 P99 BAD"
(a request type measured in several rounds has one line per round; the
median round counts), "warm NAME IR", "cold NAME IR", "reruns NAME CONNS
RERUNS REQUESTS", "served NAME CONNS" followed by two readings (before and
after the run) of "ANSWERED COUNTED SERVING-TICKS DATABASE-TICKS" (requests
answered, from the access log; the counter the request raises; user +
system clock ticks of the serving processes and of the database server's;
the rounds of one request type are added up) and "meta KEY TEXT". BEFORE.tsv, in the same form, holds the
figures of an earlier run shown beside these.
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
    "ads-pg-100-two-hosts": "banner display, 100 ads, PostgreSQL, two vokhost sharing the load",
    "click": "click-through (BannerAd.vokmodule link of a displayed ad)",
    "guard": "vokCreditBank decrementAndRedirect (302)",
    "guard-tmpfs": "vokCreditBank decrementAndRedirect, state folder on tmpfs",
    "ads-random-100-tmpfs-nojournal": "banner display, 100 ads, random, tmpfs, change journal off",
    "guard-tmpfs-nojournal": "vokCreditBank decrementAndRedirect, tmpfs, change journal off",
    "ads-random-100-nojournal": "banner display, 100 ads, random, change journal off",
    "guard-nojournal": "vokCreditBank decrementAndRedirect, change journal off",
    "admin-results": "admin results page, 25 rows of 100,000 (login, POST)",
    "click-pg": "click-through, PostgreSQL data source",
    "guard-pg": "vokCreditBank decrementAndRedirect, PostgreSQL data source",
    "ads-pg-100-fsync-off": "banner display, 100 ads, PostgreSQL with fsync off",
    "guard-pg-fsync-off": "decrementAndRedirect, PostgreSQL with fsync off",
}
# The host's own state (spent passes, counting windows) in memory and the
# embedded store ("local"), or shared through PostgreSQL ("shared"): a guard
# on PostgreSQL followed by its guarded page, and a counted click.
SHARED_REQUESTS = [("guard-page-pg", "guard + its guarded page (the pass spent)", 2),
                   ("click-pg-counted", "counted click (every one from an address of its own)", 1)]
SHARED_SIDES = [("local", "host state in memory and the embedded store"),
                ("shared", "host state in PostgreSQL: [preferences] data_source")]
for _name, _what, _ in SHARED_REQUESTS:
    for _side, _where in SHARED_SIDES:
        DESCRIPTIONS[f"{_name}-{_side}"] = f"{_what}, PostgreSQL, {_where}"
# The PHP peer (nginx + PHP-FPM, bench/php) runs the same requests; its names
# are "php<children>-<vokhost's name>", with "ads-100" for the display.
PEER_REQUESTS = [("display", "ads-random-100", "ads-100"), ("click", "click", "click"),
                 ("guard", "guard", "guard")]
STORES = [("SQLite", ""), ("PostgreSQL", "-pg")]
POOLS = (4, 32)
CLOCK_TICK = 0.01  # seconds; USER_HZ on Linux


def peer_name(pool, own, store_suffix):
    if own == "ads-100":
        return f"php{pool}-ads{store_suffix}-100"
    return f"php{pool}-{own}{store_suffix}"


def vokhost_name(own, store_suffix):
    if own == "ads-random-100" and store_suffix:
        return "ads-pg-100"
    return own + store_suffix


for _pool in POOLS:
    for _what, _, _own in PEER_REQUESTS:
        for _store, _suffix in STORES:
            DESCRIPTIONS[peer_name(_pool, _own, _suffix)] = (
                f"PHP-FPM, {_pool} children: {_what}, {_store}")
    DESCRIPTIONS[f"php{_pool}-ads-pg-100-fsync-off"] = (
        f"PHP-FPM, {_pool} children: display, PostgreSQL with fsync off")
    DESCRIPTIONS[f"php{_pool}-guard-pg-fsync-off"] = (
        f"PHP-FPM, {_pool} children: guard, PostgreSQL with fsync off")
# The requests the throughput panel draws, one colour each; the tables have
# every request.
PLOTTED = ["nginx-static", "static", "card", "ads-random-10", "ads-random-100",
           "ads-random-1000", "ads-sequential-100", "click", "guard", "admin-results",
           "ads-pg-100", "click-pg", "guard-pg", "php32-ads-100", "php32-ads-pg-100"]

COLOURS = ["#000000", "#1f77b4", "#2ca02c", "#d62728", "#ff7f0e", "#9467bd", "#8c564b",
           "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#aec7e8", "#98df8a", "#ff9896",
           "#393b79", "#c5b0d5"]


def read(path):
    rounds, warm, cold, meta, reruns, served = {}, {}, {}, {}, {}, {}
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
            elif cells[0] == "reruns" and len(cells) == 5:
                reruns[(cells[1], int(cells[2]))] = (int(cells[3]), int(cells[4]))
            elif cells[0] == "served" and len(cells) == 11:
                a0, k0, s0, d0, a1, k1, s1, d1 = (int(c or 0) for c in cells[3:])
                total = served.setdefault((cells[1], int(cells[2])), {
                    "answered": 0, "counted": 0, "cpu": 0.0, "db_cpu": 0.0, "rounds": 0})
                total["answered"] += a1 - a0
                total["counted"] += k1 - k0
                total["cpu"] += (s1 - s0) * CLOCK_TICK
                total["db_cpu"] += (d1 - d0) * CLOCK_TICK
                total["rounds"] += 1
    wrk = {}
    for (name, conns), runs in rounds.items():
        runs.sort(key=lambda run: run[0])
        wrk.setdefault(name, {})[conns] = runs[(len(runs) - 1) // 2] + (len(runs),)
    meta["reruns"] = reruns
    meta["served"] = served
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


def verdict(ok, shown):
    return f"**{'met' if ok else 'missed'}** ({shown})"


def goals(wrk, warm, before):
    lines = []
    conns = sorted(wrk.get("nginx-static", {}))
    for name, floor, what, at in (
            ("card", 0.85, "one-tag page", conns),
            ("ads-random-100", 0.1, "100-ad random display (embedded store, on disk)", [8, 32]),
            ("guard", 0.2, "decrementAndRedirect guard", [32]),
            ("click", 0.2, "click-through", [32])):
        ratios = [(c, ratio(wrk, name, c)) for c in at if c in conns]
        if not ratios:
            continue
        shown = ", ".join(f"ratio {r:.3f} at {c}" for c, r in ratios if r is not None)
        ok = all(r is not None and r >= floor for c, r in ratios)
        where = "every connection count" if at == conns else \
            " and ".join(str(c) for c in at) + " connections"
        lines.append(f"- {what} >= {floor} of nginx's static rate at {where}: "
                     f"{verdict(ok, shown)}.")
    # The earlier rate is of one vokhost; the goal is of two sharing the load.
    pg = best(wrk, "ads-pg-100-two-hosts")
    pg_before = best(before[0], "ads-pg-100") if before else None
    if pg and pg_before:
        lines.append(f"- 100-ad display on PostgreSQL, two vokhost on one database, >= 20 times "
                     f"the earlier rate: "
                     f"{verdict(pg >= 20 * pg_before, f'{grouped(pg)} req/s at best against {grouped(pg_before)}, {pg / pg_before:.1f} times')}.")
    m = marginal(warm, "random")
    if m:
        lines.append(f"- instructions per eligible ad, random rotation, <= 8,000: "
                     f"{verdict(max(m) <= 8000, f'{grouped(m[0])} from 10 to 100 ads, {grouped(m[1])} from 100 to 1,000')}.")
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
        lines.append(f"- flat cost per ad, {rotation} rotation: "
                     f"{verdict(spread <= 1.5, f'ratio {spread:.2f} of the two slopes; flat taken as within 1.5')}.")
    if "admin-results" in warm:
        lines.append(f"- admin results page, 25 of 100,000 records, <= 5,000,000 instructions: "
                     f"{verdict(warm['admin-results'] <= 5e6, grouped(warm['admin-results']))}.")
    return lines


# vokhost / the best PHP pool, at least, by store and connection count.
PEER_FLOORS = {"SQLite": {1: 1.5, 32: 5.0}, "PostgreSQL": {1: 1.2, 8: 2.0, 32: 2.0}}
CPU_CEILING = 0.4  # vokhost's CPU per request / the PHP peer's, at most
RISE = 1.1  # from 32 to 256 connections, at least


def per_request(served, name, conns, key="cpu"):
    """Seconds of CPU per answered request, or None."""
    s = served.get((name, conns))
    if not s or s["answered"] <= 0:
        return None
    return s[key] / s["answered"]


def rate(wrk, name, conns):
    run = wrk.get(name, {}).get(conns)
    return run[0] if run else None


def peer_cells(wrk, served, what_own, suffix, conns):
    """vokhost's rate, the best pool's rate and their ratio; vokhost's CPU per
    request, the lower of the pools' and their ratio."""
    own, peer = what_own
    mine = rate(wrk, vokhost_name(own, suffix), conns)
    theirs = [rate(wrk, peer_name(pool, peer, suffix), conns) for pool in POOLS]
    theirs = [r for r in theirs if r]
    my_cpu = per_request(served, vokhost_name(own, suffix), conns)
    their_cpu = [per_request(served, peer_name(pool, peer, suffix), conns) for pool in POOLS]
    their_cpu = [c for c in their_cpu if c]
    best_rate = max(theirs) if theirs else None
    low_cpu = min(their_cpu) if their_cpu else None
    return {
        "rate": mine, "peer_rate": best_rate,
        "ratio": mine / best_rate if mine and best_rate else None,
        "cpu": my_cpu, "peer_cpu": low_cpu,
        "cpu_ratio": my_cpu / low_cpu if my_cpu and low_cpu else None,
    }


def rise_detail(served, reruns, name):
    """What changes for `name` from 32 to 256 connections: reruns and CPU a
    request, the two things that bound the rise (see the plan)."""
    parts = []
    r32, r256 = reruns.get((name, 32)), reruns.get((name, 256))
    if r32 and r256 and r32[1] and r256[1]:
        parts.append(f"reruns a request {r32[0] / r32[1]:.2f} -> {r256[0] / r256[1]:.2f}")
    c32, c256 = per_request(served, name, 32), per_request(served, name, 256)
    if c32 and c256:
        parts.append(f"CPU {micro(c32)} -> {micro(c256)} us")
    return f" ({', '.join(parts)})" if parts else ""


def peer_goals(wrk, served, reruns):
    lines = []
    conns = sorted({c for (_, c) in served})
    for store, suffix in STORES:
        for what, own, peer in PEER_REQUESTS:
            floors = PEER_FLOORS[store]
            cells = [(c, peer_cells(wrk, served, (own, peer), suffix, c)) for c in floors
                     if c in conns]
            cells = [(c, cell) for c, cell in cells if cell["ratio"] is not None]
            if not cells:
                continue
            shown = ", ".join(f"{cell['ratio']:.2f} at {c} (goal {floors[c]})" for c, cell in cells)
            ok = len(cells) == len(floors) and all(cell["ratio"] >= floors[c] for c, cell in cells)
            lines.append(f"- {what}, {store}: vokhost / the best PHP-FPM pool: {verdict(ok, shown)}.")
    for store, suffix in STORES:
        parts, ok, any_cell = [], True, False
        for what, own, peer in PEER_REQUESTS:
            cells = [(c, peer_cells(wrk, served, (own, peer), suffix, c)) for c in conns]
            cells = [(c, cell) for c, cell in cells if cell["cpu_ratio"] is not None]
            if not cells:
                continue
            any_cell = True
            ok = ok and all(cell["cpu_ratio"] <= CPU_CEILING for _, cell in cells)
            parts.append(f"{what} " + " / ".join(f"{cell['cpu_ratio']:.2f}" for _, cell in cells))
        if any_cell:
            lines.append(f"- CPU per request at most {CPU_CEILING} of the PHP peer's (its lower "
                         f"pool), {store}: {verdict(ok, '; '.join(parts) + ' at ' + ' / '.join(str(c) for c in conns) + ' connections')}.")
    if 32 in conns and 256 in conns:
        parts, ok = [], True
        for store, suffix in STORES:
            for what, own, _ in PEER_REQUESTS:
                a, b = rate(wrk, vokhost_name(own, suffix), 32), rate(wrk, vokhost_name(own, suffix), 256)
                if a and b:
                    name = vokhost_name(own, suffix)
                    parts.append(f"{what} on {store} {b / a:.2f}"
                                 f"{rise_detail(served, reruns, name)}")
                    ok = ok and b >= RISE * a
        if parts:
            lines.append(f"- throughput rises from 32 to 256 connections (at least {RISE} times): "
                         f"{verdict(ok, ', '.join(parts))}.")
    # wrk closes its connections with a request in flight on each: the server
    # may count and answer it into the closed connection, which the access
    # log need not show as answered. Fewer counted than answered is lost.
    exact = [key for key, s in served.items() if s["answered"] == s["counted"]]
    in_flight = [(name, c, s["counted"] - s["answered"]) for (name, c), s in sorted(served.items())
                 if 0 < s["counted"] - s["answered"] <= c * s["rounds"]]
    wrong = [(name, c, s) for (name, c), s in sorted(served.items())
             if not 0 <= s["counted"] - s["answered"] <= c * s["rounds"]]
    if served:
        shown = (f"{len(exact)} of {len(served)} cells (a request at a connection count, its "
                 f"rounds added up) exactly")
        if in_flight:
            shown += ("; more counted than answered by at most the connections in flight when "
                      "wrk closed them in " + ", ".join(f"{name} at {c} (+{d})"
                                                        for name, c, d in in_flight))
        if wrong:
            shown += "; WRONG: " + "; ".join(
                f"{name} at {c}: {s['counted']:,} counted, {s['answered']:,} answered"
                for name, c, s in wrong)
        lines.append(f"- every counter equals the answered requests, both sides: "
                     f"{verdict(not wrong, shown)}.")
    return lines


def micro(seconds):
    return "" if seconds is None else f"{seconds * 1e6:,.0f}"


def peer_table(wrk, served):
    rows = ["| Request | Store | Conns | vokhost req/s | PHP 4 | PHP 32 | ratio to best | "
            "vokhost CPU us/req | PHP 4 | PHP 32 | CPU ratio | database CPU us/req: vokhost | "
            "PHP 32 |",
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    conns = sorted({c for (_, c) in served})
    for store, suffix in STORES:
        for what, own, peer in PEER_REQUESTS:
            for c in conns:
                cell = peer_cells(wrk, served, (own, peer), suffix, c)
                if cell["rate"] is None:
                    continue
                names = [peer_name(pool, peer, suffix) for pool in POOLS]
                mine = vokhost_name(own, suffix)
                rows.append(
                    f"| {what} | {store} | {c} | {grouped(cell['rate'])} | "
                    + " | ".join(grouped(rate(wrk, n, c) or 0) for n in names)
                    + f" | {'' if cell['ratio'] is None else format(cell['ratio'], '.2f')} | "
                    f"{micro(cell['cpu'])} | "
                    + " | ".join(micro(per_request(served, n, c)) for n in names)
                    + f" | {'' if cell['cpu_ratio'] is None else format(cell['cpu_ratio'], '.2f')} | "
                    f"{micro(per_request(served, mine, c, 'db_cpu')) if suffix else ''} | "
                    f"{micro(per_request(served, names[-1], c, 'db_cpu')) if suffix else ''} |")
    return rows


def shared_cells(wrk, served, name, requests_each, conns):
    """Per unit (a guard with its page, or a click) on the two sides: units a
    second, milliseconds a unit (connections / rate), vokhost's and the
    database's CPU microseconds a unit."""
    out = {}
    for side, _ in SHARED_SIDES:
        key = f"{name}-{side}"
        r = rate(wrk, key, conns)
        s = served.get((key, conns))
        units = s["answered"] if s else 0
        out[side] = None if not r else {
            "rate": r / requests_each, "ms": conns / (r / requests_each) * 1e3,
            "cpu": s["cpu"] / units if units else None,
            "db_cpu": s["db_cpu"] / units if units else None}
    return out


def shared_table(wrk, served):
    rows = ["| Request | Conns | local: per s | ms each | vokhost CPU us | database CPU us | "
            "shared: per s | ms each | vokhost CPU us | database CPU us | time shared / local | "
            "CPU (both) shared / local |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    conns = sorted({c for (name, c) in served if name.startswith(tuple(
        n for n, _, _ in SHARED_REQUESTS))})
    for name, what, each in SHARED_REQUESTS:
        for c in conns:
            cells = shared_cells(wrk, served, name, each, c)
            local, shared = cells["local"], cells["shared"]
            if not local or not shared:
                continue
            both = [(x["cpu"] or 0) + (x["db_cpu"] or 0) for x in (local, shared)]

            def side(x):
                return (f"{grouped(x['rate'])} | {x['ms']:.2f} | {micro(x['cpu'])} | "
                        f"{micro(x['db_cpu'])}")
            cpu_ratio = f"{both[1] / both[0]:.2f}" if both[0] else ""
            rows.append(f"| {what} | {c} | {side(local)} | {side(shared)} | "
                        f"{shared['ms'] / local['ms']:.2f} | {cpu_ratio} |")
    return rows if len(rows) > 2 else []


def throughput_table(wrk, before):
    rows = ["| Request | Conns | before: req/s | vs nginx | now: req/s | p50 | p90 | p99 | "
            "vs nginx | non-2xx/3xx |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    old = before[0] if before else {}
    for name in DESCRIPTIONS:
        for conns, (rps, p50, p90, p99, bad, runs) in sorted(wrk.get(name, {}).items()):
            r = ratio(wrk, name, conns)
            median = f" (median of {runs})" if runs > 1 else ""
            was = old.get(name, {}).get(conns)
            r_was = ratio(old, name, conns) if was else None
            rows.append(f"| {name} | {conns} | {grouped(was[0]) if was else ''} | "
                        f"{'' if r_was is None else f'{r_was:.3f}'} | {grouped(rps)}{median} | "
                        f"{p50} | {p90} | {p99} | {'' if r is None else f'{r:.3f}'} | {bad} |")
    return rows


def cost_table(warm, cold, before):
    rows = ["| Request | before: warm | now: warm instructions/request | cold render | "
            "instructions/ad |",
            "|---|---:|---:|---:|---:|"]
    old = before[1] if before else {}
    for name in DESCRIPTIONS:
        if name not in warm and name not in cold:
            continue
        m = re.match(r"ads-\w+-(\d+)$", name)
        per_ad = grouped(warm[name] / int(m.group(1))) if m and name in warm else ""
        rows.append(f"| {name} | {grouped(old[name]) if name in old else ''} | "
                    f"{grouped(warm[name]) if name in warm else ''} | "
                    f"{grouped(cold[name]) if name in cold else ''} | {per_ad} |")
    return rows


def reruns_table(reruns):
    rows = ["| Request | Conns | requests | reruns | reruns per request |", "|---|---:|---:|---:|---:|"]
    for (name, conns), (count, requests) in sorted(reruns.items()):
        share = count / requests if requests else 0
        rows.append(f"| {name} | {conns} | {grouped(requests)} | {grouped(count)} | {share:.3f} |")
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


def where_time_goes(wrk, warm, reruns):
    lines = []
    nginx = best(wrk, "nginx-static")
    guard, guard_tmpfs = best(wrk, "guard"), best(wrk, "guard-tmpfs")
    click = best(wrk, "click")
    ads, ads_tmpfs = best(wrk, "ads-random-100"), best(wrk, "ads-random-100-tmpfs")
    lines.append(
        "A display's first attempt reads from a snapshot of the store (SQLite in WAL mode) "
        "without the write lock, on a connection of its own, and keeps its one update (the "
        "chosen ad's impression count) to itself. Its records come from the store's row cache "
        "(`host/db/row_cache.h`) when the cache holds them as of the display's snapshot: decoded "
        "rows kept between requests, dropped when a commit of this process writes them, and all "
        "of them when the store's commit number shows another process's commit. When the tag "
        "returns, the worker hands the update to the store's committer thread (`Store::Submit`, "
        "host/db/store.cc) and goes on to other connections; the answer is held back. The "
        "committer checks that the record still holds what the display read, writes it into the "
        "writer's open transaction, and commits that transaction with one fsync "
        "(`synchronous=FULL`) for every request that joined it (group commit); only then are "
        "the held answers sent. A commit that fails turns each held answer into the \"could not "
        "be saved\" error.")
    r = reruns.get(("ads-random-100", 32))
    if r and r[1]:
        lines += ["", (
            f"Reruns: a display whose chosen ad was counted by another display since its "
            f"snapshot runs again from a new snapshot, and from its third attempt on it holds "
            f"the lock throughout. A rerun does not run on the worker: the site hands it to "
            f"threads of its own (four a worker) and holds its answer until its commit is "
            f"durable, as it does a first attempt's, so a worker never waits for the write lock "
            f"or for a rerun's flush. At 32 connections {r[0]:,} of {r[1]:,} 100-ad displays "
            f"ran again ({r[0] / r[1]:.1%}); see the table of reruns below for the other "
            f"requests. The guard, the counted click on one link and the sequential rotation "
            f"change the same record in every request, so under load most of their first "
            f"attempts would run again; the engine notices that and starts their requests with "
            f"the lock (one in eight still tries without), on those same threads, which makes "
            f"them take turns on the writer while their answers share the flush.")]
    if guard and guard_tmpfs:
        lines += ["", (
            f"The guard ({grouped(warm.get('guard', 0))} instructions a request) reaches "
            f"{grouped(guard)} req/s with the state folder on disk and {grouped(guard_tmpfs)} on "
            "tmpfs, where the flush is free. Its tag runs whole under the write lock (one "
            "balance, changed by every request), at about 34 to 54 microseconds a guard "
            "(103,000 instructions under the lock, 164,000 before the writer's transaction "
            "began with an UPDATE ... RETURNING, whose temporary table SQLite builds and frees "
            "each time, and before the catalog was kept by schema version and BEGIN and COMMIT "
            "were kept statements), plus 27 to 49 microseconds handing the lock to the next "
            "thread, which has to wake up. SQLite keeps its write lock through the commit's "
            "fsync, so the next guards wait for each flush too. About 24 guards share a flush "
            "at 32 connections (8 before the locked attempts had threads of their own). 0.2 "
            "of nginx needs the hold and the hand-off under about 25 microseconds together, "
            "and some 30 guards a flush.")]
    if click:
        lines += ["", (
            f"The click-through ({grouped(warm.get('click', 0))} instructions) reaches "
            f"{grouped(click)} req/s. wrk repeats one click from one address, so bench/run "
            "sets `counting.click_window = 0`, and every click counts: like the guard it "
            "changes one record (the ad's click count) in every request and takes turns on the "
            "writer. Clicks spread over many ads would run without the lock as the displays do.")]
    if ads and ads_tmpfs and "ads-random-100" in warm:
        lines += ["", (
            f"The work: the 100-ad display reaches {grouped(ads)} req/s on disk and "
            f"{grouped(ads_tmpfs)} on tmpfs; each costs {grouped(warm['ads-random-100'])} "
            f"instructions (callgrind, the committer's share included), about "
            f"{grouped(warm['ads-random-100'] / 100)} an ad with the page's fixed cost, spent "
            "as the table below "
            "shows: each ad is read field by field through the database callback (six calls "
            "an ad, about 400 instructions each on both sides) and is one row of the search in "
            "SQLite (about 1,200); its schedule check, its weight and the draw are integer "
            "arithmetic, with exactly the weights and choices of the decimal steps they "
            f"replace. At 32 connections that rate is {4e3 / ads:.2f} ms of a worker's time a "
            "display if all 4 were busy. They are not: stage timings of a display at 32 "
            "connections (steady-clock probes, 5 s, flushes of 1.0 to 1.7 ms on a busy "
            "machine) found the workers 30 to 45% busy and the answer held for 4 to 5 ms of "
            "its 6 to 7 ms: in a closed loop of 32 connections each answer waits about 1.5 "
            "turns of the committer (its apply, about 18 microseconds a display, and the "
            "flush), and about 16 answers share a flush. Before the reruns left the workers, "
            "a rerun (11.5% of displays) held its worker for about 2.9 ms, waiting for the "
            "write lock through a flush and then for its own flush, while the worker's other "
            "connections queued (3.4 ms of an 8.1 ms mean).")]
    if nginx:
        lines += ["", (
            f"To serve 0.1 of nginx's best static rate ({grouped(nginx / 10)} displays a second) "
            f"with 4 worker threads, a display may cost at most {4e7 / nginx:.0f} microseconds "
            "of one thread's time, HTTP included.")]
    lines += ["", (
        "What bounds it now: (1) the display: "
        + (f"in this run it reaches {grouped(ads)} a second on disk and {grouped(ads_tmpfs)} "
           f"on tmpfs, so the flush takes at most {max(0.0, 1 - ads / ads_tmpfs):.0%} of its "
           "rate. " if ads and ads_tmpfs else "") +
        "Runs by hand of the same "
        "build, on a store of the same 3,330 ads and with wrk as this script runs it, reached "
        "5,600 to 7,000 a second at 32 connections on disk, and 3,100 in one of them: on this "
        "machine single runs vary by up to a factor of two, and this script's figure is at "
        "the low end. In the runs by hand the workers were 30 to 45% busy and the answers "
        "waited for the flush cycle as above; with the flush free, the 4 workers' time (about "
        "340 microseconds a display, HTTP and the kernel's work included) would bound it near "
        "11,000 to 12,000 a second. (2) the hot records: a guard or a counted click on one "
        "record runs under the write lock, one at a time, the lock passes from thread to "
        "thread through a wake-up, and it is held through each fsync. Tried and left: "
        "handing the import's "
        "writes to the committer (displays beside an import got slower); gathering longer "
        "before a commit (no gain); a guard that starts from a snapshot (94 to 99% of them ran "
        "again, half the rate); a waiter that spins for the lock before it sleeps (5 to 20% "
        "slower: the spinning thread takes the core of the thread that holds the lock). Not "
        "done: `synchronous=NORMAL` with the committer's own fdatasync of the log after "
        "COMMIT, outside the write lock. It would take the fsync out of the serial part, but "
        "a change would then be visible to other requests before it is on disk, so a page "
        "could show a balance or a count that a power loss takes back; this store shows "
        "only durable changes.")]
    return lines


def plan_lines():
    """Findings of profiles taken by hand, and the plan they give; not of this run."""
    return [
        "Measured by hand on 2027-01-03 between 05:05 and 05:40 UTC on main at 51c07c7 (the "
        "machine shared with seven other engineers, load average 11 to 15): wrk at 32 "
        "connections on a vokhost that bench/run had seeded, PostgreSQL durable, perf record "
        "of vokhost's process (999 Hz, frame pointers for the shares by library, DWARF call "
        "graphs for the inclusive shares), PostgreSQL's statement log for the round trips, "
        "`/proc/PID/task/*/status` for context switches. The figures below are of those "
        "runs, not of this one.",
        "",
        "**PostgreSQL: round trips and the lock on a hot record.** A display is 4 round trips "
        "(the window of the search's packed rows; an UPDATE writing the new impression count "
        "as a value; the journal's INSERT; `COMMIT; BEGIN`), the click 4 (the record by key, "
        "UPDATE, INSERT, `COMMIT; BEGIN`), the guard 4 on a snapshot. Once the engine starts "
        "a hot record's requests locked, the guard is 5 (`SET TRANSACTION ISOLATION LEVEL READ "
        "COMMITTED`, `SELECT ... FOR UPDATE`, UPDATE, INSERT, `COMMIT; BEGIN`), and the one "
        "in eight that still starts on a snapshot costs 3 more when it fails (its read, an "
        "UPDATE that fails with \"could not serialize access\", ROLLBACK). The PHP peer: a "
        "display is 2 (SELECT, `UPDATE ... SET impressions = impressions + 1`), a click 1, a "
        "guard 1 (`UPDATE ... RETURNING` in autocommit). Server-side durations of the locked "
        "guard at 32 connections (1,194 a second): the `SELECT ... FOR UPDATE` waits a "
        "median 6.2 ms for the lock; then UPDATE 0.039 ms, INSERT 0.032 ms, COMMIT 0.214 ms "
        "(its fsync). The record stays locked through those three statements and the two "
        "round trips between them and the commit: 1/1,194 s = 0.84 ms a guard, 0.29 ms of it "
        "the server's work and about 0.55 ms vokhost's side (wake-ups, the module's reads, "
        "the round trips); PHP's guard holds it through one statement and its commit, about "
        "0.25 ms, hence its 3,900 a second on the same record. The click on PostgreSQL is "
        "worse (521 a second, 203 serialization failures in 3 s): its locked attempts hold "
        "the row through the module's action too.",
        "",
        "**PostgreSQL: the display's CPU.** 629 microseconds of vokhost's CPU a display (and "
        "599 of PostgreSQL's), 7.6 context switches. By library: libc 25.5% (malloc and free "
        "about 12%), kernel 23.7%, vokhost 20.3% (`OdbcConnection::Fetch` 7.4% alone: the "
        "UTF-16 to Latin-1 loop of each text cell), psqlODBC 13.9%, the ODBC driver manager "
        "6.9%, the module 4.5%, libpq 3.7%. vokhost used 1.3 of its 4 workers' CPUs at 1,813 "
        "displays a second: the workers wait through the round trips.",
        "",
        "**SQLite: the display's CPU, and a row cache that stops serving.** In the vokhost "
        "that bench/run seeded and loaded, a display at 32 connections costs 1,031 "
        "microseconds of CPU (7.0 context switches): 50% of it in SQLite, 21.5% kernel, 16% "
        "libc, 8.5% vokhost, 2.5% the module; 63.7% under the search's window read "
        "(`ExecuteSearch` -> `ReadWindow` -> `sqlite3_step`: b-tree seeks of each row 28%, "
        "`pread` of pages 16.8%), the committer 13%. A fresh vokhost started on a copy of "
        "that same state spends 280 to 370 microseconds a display (8,000 to 10,000 a second "
        "beside it), with `ReadWindow` 10.7% and `RowCache::Find` 23.8%: its rows come from "
        "the row cache. Bisected by replaying bench/run's seed on a fresh state with restarts "
        "between its steps: the import of the 3,330 ads through `/admin/ads.html` turns it "
        "off for the rest of the process's life (780 to 890 microseconds a display after it, "
        "285 to 330 once the process is restarted on the same files); an import of only the "
        "100 ads of G100 does not (264 to 273), nor do the bulk import of 100,000 records into "
        "the other store, the PostgreSQL displays or the guards. The cause is SQLite's query "
        "plan, not the cache (counted by hand in a build with counters: 97% of the cache's "
        "lookups hit in the slow process too): right after the import the store has no "
        "statistics (`sqlite_stat1` holds no row for the ads table; `PRAGMA optimize` runs "
        "every 1,000 commits and at close), and without them SQLite searches `Group = 'G100' "
        "AND Active = 1` through the index of Active (`EXPLAIN QUERY PLAN` on a copy with the "
        "statistics deleted: `SEARCH vok_t1 USING INDEX vok_i1_3 (c3=?)`), that is through all "
        "3,330 active ads with a table seek each to test the group, instead of the 100 of the "
        "group's index (`vok_i1_0 (c0=?)`, chosen once the statistics exist). The reader "
        "connections opened before the statistics were written keep the first plan; a "
        "restart opens them with the statistics. Mended while this was written (df0284b: "
        "imports and schema changes bring the statistics up to date with their commit): the "
        "same replay of the seed then gives 398 to 403 microseconds a display and 9,400 to "
        "10,000 displays a second at 32 connections, in the process that imported. "
        "Callgrind's warm counts (one thread, requests in turn) see the cache working, so "
        "they hide this. At 32 connections the display already keeps about 4.5 CPUs busy "
        "(4,255 a second x 1,057 microseconds in the run before this one): the 4 workers are "
        "CPU-bound, which is why 256 connections add little; the closed loop is not the "
        "bound. Tried and left: `PRAGMA mmap_size` of 256 MiB on the store's connections "
        "(430 microseconds a display against 363 without, three alternating runs each).",
        "",
        "**The page path.** Callgrind, inclusive within `Site::Answer`, 10 warm requests, "
        "against e862383 (the 5,652 of the static page, then counted in `Site::Handle`): "
        "the static page went from 5,408 to 8,262 instructions (+2,854): copies of the "
        "resolved `std::filesystem::path` (507), `IsPageFile` (701: a path built by "
        "`extension()` and a lowered copy; now read in place, the static page is 8,003 with "
        "everything else that landed since), `Environment` 627 (+426: the journal's login "
        "and address looked up and copied for every page), `HttpResponse` moves +416 (the "
        "answer passed through `StartPage` and `FinishAnswer`), string copies and "
        "assignments +670 (`RouteState`'s path, raw path and query), shared-pointer blocks "
        "+454 (a `CallScope` and a `PageBuilder` made for a page without tags), `Authorize` "
        "279 (`AdmittedGroups` and 60 `PathHasPrefix` calls a request), `RunAction` 263 (the "
        "action suffix lowered by copy), `FinishAnswer` 175, `ReadArguments` 124, "
        "`HtmlContentType` 185 (built each time). The card page went from 16,235 to 21,888 "
        "(+5,653): the same +2,854 and `RunCall` +2,763, of which `Session::CommitThen` 617 "
        "(a commit for a tag that opened no database), `Engine::NewSession` +344 and "
        "`Engine::MostlyRunsAgain` 311 (the hot-record judgement, asked for a tag that uses "
        "no database); the module's own share grew by 291.",
        "",
        "**Why the rate does not rise from 32 to 256 connections.** Measured by hand on "
        "2027-01-03 at 07:45-08:10 UTC (main 160f683, the machine loaded 8 to 18): wrk 4 s "
        "on a vokhost seeded by bench/run, `/proc/PID/task/*` for CPU and context switches, "
        "the metrics page for commits, perf record of the process. Not the HTTP layer: the "
        "static page rose from 71,800 to 142,600 a second on the tmpfs host with the four "
        "libmicrohttpd workers evenly busy (24 to 26% of the samples each). Not wrk: 17 to "
        "25 microseconds of its CPU a request (0.1 to 0.3 CPU at the display's and the "
        "guard's rates), and 8 threads instead of 4 changed nothing (6,379 against 6,919 "
        "displays a second at 256). Not the per-address limit (bench sets 0; no refused "
        "connection). The 100-ad display on tmpfs: 12,273 a second at 32 connections (4.64 "
        "CPUs busy, 369 microseconds a display, 2.5 context switches, 0.063 reruns, 2.4 "
        "displays a commit) against 6,400 at 256 (3.22 CPUs, 499 microseconds, 3.1, 0.756 "
        "reruns, 27.9 a commit); on disk 0.152 -> 0.846 reruns and 8.3 -> 79 displays a "
        "commit. The workers take every request as it comes and each display reads its "
        "snapshot at once; its answer then waits for the committer's check and flush. At 32 "
        "connections at most 32 displays stand between their snapshot and that check, at 256 "
        "up to 256, so the chosen ad has more often been counted by another display since "
        "the snapshot: the display runs again, whole, on the locked threads, taking turns on "
        "the write lock. At 256 those 16 threads held 46% of the process's samples (8% at "
        "32), running displays again (`sqlite3VdbeExec`, `RowCache::Find`, `ReadRow`; 3% "
        "in the kernel's futex spin lock), while the workers went idle. The 1,000-ad "
        "display, whose choices seldom collide (0.015 reruns at both), stays flat at about "
        "4 CPUs (1,561 -> 1,602 a second): with 4 workers a display that is CPU-bound at 32 "
        "connections cannot rise, only hold, as nginx's static page does (175,000 -> "
        "177,000). The guard and the click change one record in every request: they start "
        "locked (one in eight probes on a snapshot: the 0.125 reruns) and run one at a time "
        "on the write lock, 1.4 to 2.3 CPUs busy of 4 (guard 12,250 -> 12,849 a second in "
        "the quieter minute; 20.6 -> 43.8 guards a commit in a busier one): more connections "
        "only lengthen the queue. Where to mend, in the server (host/db and the site's "
        "commit policy, not host/http): counters as commutative increments (item 3 below) "
        "end the displays' collisions and the click's turns; or a bound on the answers "
        "waiting for the committer (a worker leaves new requests in their sockets while more "
        "than a few per worker wait) keeps the window between snapshot and check as at 32 "
        "connections.",
        "",
        "**Done since those profiles:** the native PostgreSQL backend on libpq (`kind = "
        "\"postgresql\"`, pipeline mode: a read-modify-write of one record is 2 round trips "
        "from its read to its commit, the hot record's lock held through one; vokhost's CPU a "
        "PostgreSQL display about halved, psqlODBC and the driver manager gone from the "
        "profile); tags on a data source that locks rows run on that source's threads, as "
        "many as its connections, so the workers no longer wait through round trips; a tag "
        "that opens no database gets no session; pages without tags are answered from their "
        "cached text (static page 7,660 -> 2,843 instructions); the row cache's lookups share "
        "its lock; past `limits.held_answers` answers waiting for the embedded store's flush, "
        "new requests are parked until they go (the reruns a display at 256 connections "
        "0.79 -> 0.21).",
        "",
        "**Plan for the next session**, in the order of what each is worth:",
        "1. Counters as commutative changes (`SET n = n + k`, gathered by the committer), with "
        "the module's out-of-volume checks still exact: the displays' collisions (the reruns "
        "above) and the counted click's turns on the write lock end, and the SQLite display "
        "can rise from 32 to 256 connections on a flush-bound disk.",
        "2. Group commit on PostgreSQL: the hot guard and click commit alone (one fsync "
        "each, about 0.4 of PHP-FPM's rate at 8 and 32 connections); the committer could "
        "write many requests' changes and journal rows in one transaction, each checked "
        "first-committer-wins (the native backend's `RunLater` already sends a batch with "
        "one COMMIT).",
        "3. PostgreSQL without the hop: speak to the database from the worker's event loop "
        "(libpq's non-blocking mode) instead of on the source's threads, which cost 2 to 2.5 "
        "context switches and 40 to 120 microseconds a display; and a window read that keeps "
        "the result's bytes instead of one string a cell (malloc is about 10% of a "
        "PostgreSQL display's CPU).",
        "4. SQLite: fewer pages a commit (a display writes 4 WAL pages: the commit number's "
        "row, the ad's row, the journal's row and its index, PHP's UPDATE 1); rows borrowed "
        "from the row cache without touching their shared counts (cache misses on the same "
        "100 rows' control blocks are most of `RowCache::Find`'s 7.7%).",
        "5. The page path: the connection guard's `getsockopt(TCP_INFO)` after every answer "
        "(7.5% of a one-tag page's CPU) needs another way to count what a client sent since "
        "its answer; the module's clock calls `tzset()` a display (a stat of /etc/localtime).",
    ]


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
              for name in PLOTTED if name in wrk]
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
    before = read(sys.argv[6]) if len(sys.argv) > 6 else None
    svg_plot(wrk, warm, svg_path)
    md = ["# Benchmark results", "",
          "Written by `bench/run` (see the README's Benchmarks section); run it again to "
          "refresh. Figures from one run on one machine: compare ratios and instruction "
          "counts, not absolute rates, between machines.", ""]
    for key, label in (("date", "Date"), ("machine", "Machine"), ("load", "Load average at the end"),
                       ("commit", "Commit"), ("versions", "Tools"), ("setup", "Setup"),
                       ("postgres", "PostgreSQL"), ("note", "Note"),
                       ("only", "Parts measured (--only)")):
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
    md += goals(wrk, warm, before)
    md += peer_goals(wrk, meta["served"], meta["reruns"])
    md += ["", "## Throughput and latency (wrk)", "",
           "Ratios are to nginx's static page at the same connection count."]
    if before:
        md[-1] += (f" The before columns are of the run of {before[3].get('date', '?')} "
                   f"(commit {before[3].get('commit', '?')}, bench/before.tsv), when every tag "
                   "that touched the store held its write lock throughout.")
    md += [""] + throughput_table(wrk, before)
    if meta["served"]:
        md += ["", "## vokhost against nginx + PHP-FPM", "",
               "The conventional stack a site owner would otherwise pick: the same display (100 "
               "eligible ads of group G100 among the 3,330, weighted random choice, impression "
               "counted), click (counted, redirect) and guard (one credit spent, redirect) as "
               "small PHP scripts (`bench/php/`) behind nginx and PHP-FPM (static pools of 4 and "
               "32 children, one persistent database connection each, OPcache on as Debian "
               "ships it), on their own tables filled from the same CSV, with the same "
               "durability: SQLite in WAL mode with `synchronous=FULL` on the same disk as "
               "vokhost's state, and the same PostgreSQL server and database. vokhost runs with "
               "its 4 worker threads. Ratios are vokhost's rate to the better pool's at the "
               "same connection count. CPU per request is the user + system time (from `/proc`) "
               "of every serving process (vokhost; nginx's master and workers and PHP-FPM's "
               "master and children) over the run, divided by the requests answered (counted "
               "in the access log); the CPU ratio is vokhost's to the lower of the two pools'. "
               "The database server's CPU (PostgreSQL's processes) is shown apart. After each "
               "run the counter the request raises (impressions or clicks of G100, alice's "
               "balance) is read again on both sides and compared with the requests "
               "answered.", ""] + peer_table(wrk, meta["served"])
    shared = shared_table(wrk, meta["served"])
    if shared:
        md += ["", "## The host state shared through PostgreSQL: what it costs", "",
               "Two vokhost alike but for `[preferences] data_source`, both serving their tags "
               "from the same PostgreSQL data source: \"local\" keeps the host's own state in "
               "memory (counting windows) and in its embedded store (spent passes), \"shared\" "
               "keeps it in the PostgreSQL database (one statement a spent pass or a counted "
               "click), as several hosts behind one load balancer would. Both count clicks "
               "within a 30-second window, and wrk names a new client address for every click "
               "(`X-Forwarded-For` from the trusted proxy 127.0.0.1), so every click counts; "
               "their guard redirects to a guarded card page, which wrk then asks for with the "
               "pass (a guard and its page are one unit below). The rounds alternate between "
               "the two hosts; rates are the median round's, CPU per unit (user + system time "
               "from `/proc`, per guard or click answered) is over all rounds; the database's "
               "CPU is PostgreSQL's processes. Milliseconds each = connections / units a "
               "second (at one connection the time of one unit).", ""] + shared
    md += ["", "## Instructions per request (callgrind)", "",
           "Warm: a vokhost with one worker thread under callgrind, counting inside the "
           "request handler (`Site::Answer`, which both `Site::Handle` and `Site::Start` "
           "call), the store's committer (`Store::RunCommitter`) and the calls handed on to "
           "other threads (`RerunHeldCall`: a data source's threads, reruns), the mean of 10 "
           "requests after 3 warm-up requests "
           "(1 request for the sequential displays, see below); a served vokhost because the "
           "admin page needs a login, which only a served request carries. Cold: one "
           "`vokhost render` of the page, handler only; it includes first-use work (reading the "
           "page, preparing statements, the store's first open of a data source)."]
    md += [""] + cost_table(warm, cold, before)
    for rotation in ("random", "sequential"):
        m = marginal(warm, rotation)
        if m:
            md.append(f"\nCost per added ad, {rotation} rotation: {grouped(m[0])} instructions "
                      f"(10 to 100 ads), {grouped(m[1])} (100 to 1,000 ads).")
    md.append("\nA sequential display walks from the first ad to the one marked next, so its "
              "cost depends on where the marker stands (wrk's figures are over whole rotations). "
              "Its instruction counts are of one display with the marker on the group's last ad, "
              "that is one that walks every ad: the cost of n ads.")
    md += ["", "## Where the time of a display goes", "",
           "How the store serves a display, with the analysis of the earlier rounds (its "
           "figures by hand are of those rounds); today's profiles and the plan they give "
           "follow in \"Where the time goes: profiles by hand, and the plan\".", ""]
    md += where_time_goes(wrk, warm, meta["reruns"])
    rows = profile_rows(profile, 25, skip_above=99.0)
    if rows:
        md += ["", "Inclusive instructions of 10 warm 100-ad displays (callgrind; the frames "
               "above the tag's handler left out):", "",
               "| share | instructions | function |", "|---:|---:|---|"] + rows
    if meta["reruns"]:
        md += ["", "## Reruns", "",
               "Requests asked to run again, counted by the database retries counter of "
               "`/_vokhost/` over each wrk run:", ""] + reruns_table(meta["reruns"])
    pg, pg2 = best(wrk, "ads-pg-100"), best(wrk, "ads-pg-100-two-hosts")
    if pg:
        two = (f", and {grouped(pg2)} with two vokhost on the same database sharing the load"
               if pg2 else "")
        embedded = best(wrk, "ads-random-100")
        versus = (f" (the embedded store, on disk and durable: {grouped(embedded)})"
                  if embedded else "")
        md += ["", f"On the PostgreSQL data source (through ODBC) the 100-ad display reaches "
               f"{grouped(pg)} req/s at best with one vokhost{two}{versus}. A first attempt "
               "reads a REPEATABLE READ snapshot without row locks; a rerun locks what it reads "
               "(READ COMMITTED, set by the locking transaction alone), a selection of up to "
               "256 records read and locked with its rows in one statement. A selection comes "
               "a window of 256 records at a time, each record's fields packed into one text "
               "(`ROW(...)::text`, decoded by vokhost), two values a row for the driver instead "
               "of fifteen; the database's id and fields are kept for a second; an update of "
               "no unique column runs without a savepoint; the commit begins the next "
               "transaction in the same round trip. A display is four round trips (the window, "
               "the update, the journal entry, the commit), eight before. Two hosts did worse "
               "than one while a rerun locked the ads of its selection one round trip each "
               "(about 100), with other displays queued behind its locks; now they do about as well "
               "or better, "
               "though their tail is longer than one host's: a first attempt may still wait "
               "behind a rerun's locks. "
               "What is left is CPU: about 2.9 million instructions of vokhost's a display "
               "(callgrind, measured by hand; 4.5 million before the packed rows)"
               + (f", {2.94e6 / warm['ads-random-100']:.1f} times the embedded store's"
                  if warm.get("ads-random-100") else "") +
               ", two thirds of it in the ODBC driver (its "
               "conversion of each row's text to UTF-16 and back alone is about 1.25 million, "
               "because the test server's connection asks for LATIN1), plus the server's own "
               "work. The embedded store's reads are in-process calls on kept rows and its "
               "commits are grouped. "
               + ("This run's PostgreSQL is durable (fsync on, synchronous_commit on); the "
                  "rows marked fsync-off were measured with fsync switched off at the end."
                  if "fsync on" in meta.get("postgres", "") else
                  "This run's PostgreSQL ran with fsync=off, which flatters it.")]
    md += ["", "## Where the time goes: profiles by hand, and the plan", ""] + plan_lines()
    rows = profile_rows(admin_profile, 12, skip_above=98.0)
    if rows:
        md += ["", "## Where the time of the admin results page goes", "",
               f"The page of 25 rows costs {grouped(warm.get('admin-results', 0))} instructions; "
               "the search behind it reads the selection's identifiers a window of 256 at a "
               "time, not all 100,000 of them, and the page's text grows by doubling ahead of "
               "each row (inclusive instructions of 10 warm pages, frames above the tag's "
               "handler left out):", "", "| share | instructions | function |", "|---:|---:|---|"] + rows
    md.append("")
    with open(md_path, "w") as f:
        f.write("\n".join(md))


if __name__ == "__main__":
    main()
