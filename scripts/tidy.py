#!/usr/bin/env python3
"""Runs clang-tidy on the given units, skipping those already found clean.

Usage: tidy.py BUILD_DIR JOBS UNIT...

The compile commands come from BUILD_DIR/compile_commands.json without GCC's
precompiled headers (clang cannot read them). A unit found clean is recorded
under BUILD_DIR/tidy-clean/ by a digest of everything its diagnostics depend
on: clang-tidy's version, .clang-tidy, the compile command and the contents of
the unit and of every header it includes (from ninja's dependency log). A
later run with the same digest skips it, so after a one-file change only the
units that see the change are checked again. Exits 1 on any finding.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile


def headers(build_dir, command):
    """The headers ninja recorded for one unit's object, or None when it has none."""
    output = re.search(r" -o (\S+)", command)
    if not output:
        return None
    result = subprocess.run(["ninja", "-C", build_dir, "-t", "deps", output.group(1)],
                            capture_output=True, text=True, check=False)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or not lines or "deps not found" in lines[0]:
        return None
    return [line.strip() for line in lines[1:] if line.startswith("    ")]


_contents = {}


def content(path):
    if path not in _contents:
        with open(path, "rb") as f:
            _contents[path] = hashlib.sha256(f.read()).digest()
    return _contents[path]


def digest(build_dir, entry, common):
    deps = headers(build_dir, entry["command"])
    if deps is None:
        return None
    h = hashlib.sha256(common)
    h.update(entry["command"].encode())
    for path in [entry["file"]] + deps:
        try:
            h.update(path.encode() + b"\0" + content(os.path.join(build_dir, path)))
        except OSError:
            return None
    return h.hexdigest()


def main():
    build_dir, jobs, units = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    for entry in entries:
        entry["command"] = re.sub(r" -include \S*/cmake_pch\.hxx| -Winvalid-pch", "", entry["command"])
    by_file = {os.path.realpath(e["file"]): e for e in entries}

    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    with open(".clang-tidy", "rb") as f:
        common = version + f.read()
    clean_dir = os.path.join(build_dir, "tidy-clean")
    os.makedirs(clean_dir, exist_ok=True)

    db_dir = tempfile.mkdtemp(prefix="tidy-db-")
    with open(os.path.join(db_dir, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f)

    def check(unit):
        key = digest(build_dir, by_file[os.path.realpath(unit)], common)
        if key and os.path.exists(os.path.join(clean_dir, key)):
            return unit, True, "", True
        result = subprocess.run(["clang-tidy", "-p", db_dir, "--quiet", unit],
                                capture_output=True, text=True, check=False)
        noise = re.compile(r"^\d+ warnings? generated\.$")
        text = "".join(line + "\n" for line in (result.stdout + result.stderr).splitlines()
                       if not noise.match(line))
        ok = result.returncode == 0
        if ok and key:
            open(os.path.join(clean_dir, key), "w", encoding="utf-8").close()
        return unit, ok, text, False

    failed = skipped = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for unit, ok, text, cached in pool.map(check, units):
            skipped += cached
            sys.stdout.write(text)
            if not ok:
                failed += 1
                if not text:
                    print(f"{unit}: clang-tidy failed")
    print(f"{len(units) - skipped} checked, {skipped} unchanged since found clean, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
