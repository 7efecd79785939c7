#!/usr/bin/env python3
"""Checks that the README's configuration reference and the code agree.

Usage: check_config_keys.py CONFIG_CC README.md

The keys the code reads are taken from the configuration loader: top-level
lookups t["key"], nested ones t["table"]["key"], and the per-entry lookups of
a data source (entry->get... ("key")), written data_sources.NAME.key. The
keys the loader accepts are the strings of its list kKnownKeys. The README's
keys are the first column of the table in the section "Configuration
reference". Exits 1, naming them, when a key is in one but not the others.
"""

import re
import sys


def code_keys(source):
    keys = set()
    for m in re.finditer(r'\bt\["(\w+)"\](?:\["(\w+)"\])?', source):
        keys.add(m.group(1) + ("." + m.group(2) if m.group(2) else ""))
    for m in re.finditer(r'entry->get(?:_as<[^>]*>)?\("(\w+)"\)', source):
        keys.add("data_sources.NAME." + m.group(1))
    # A table whose entries are listed one by one is not a key of its own.
    return {k for k in keys if not any(other.startswith(k + ".") for other in keys)}


def known_keys(source):
    listing = re.search(r"kKnownKeys\[\] = \{(.*?)\};", source, re.S)
    return set(re.findall(r'"([\w.]+)"', listing.group(1))) if listing else set()


def readme_keys(text):
    section = re.search(r"^## Configuration reference\n(.*?)(?=^## )", text, re.S | re.M)
    if section is None:
        sys.exit("README.md has no section \"Configuration reference\"")
    return set(re.findall(r"^\| `([\w.]+)` \|", section.group(1), re.M))


def main():
    source = open(sys.argv[1], encoding="utf-8").read()
    code = code_keys(source)
    known = known_keys(source)
    readme = readme_keys(open(sys.argv[2], encoding="utf-8").read())
    ok = True
    for key in sorted(code - known):
        print("read by the code but not accepted (add it to kKnownKeys): " + key)
        ok = False
    for key in sorted(known - code):
        print("in kKnownKeys but not read by the code: " + key)
        ok = False
    for key in sorted(code - readme):
        print("read by the code but not in the README's reference: " + key)
        ok = False
    for key in sorted(readme - code):
        print("in the README's reference but not read by the code: " + key)
        ok = False
    if not code:
        print("no configuration keys found in the code")
        ok = False
    print("%d keys checked" % len(code))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
