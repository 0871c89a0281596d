#!/usr/bin/env bash
# Writes assets/rules/mainland-ranges.txt: the IPv4 and IPv6 ranges of mainland
# China (CN), sorted and merged, from Debian's tor-geoipdb (the IPFire Location
# database). The package is only downloaded and unpacked, never installed: it
# depends on tor. Needs apt-get, dpkg-deb and python3; no root.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/assets/rules/mainland-ranges.txt}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && apt-get download -q tor-geoipdb >/dev/null)
deb="$(ls "$work"/tor-geoipdb_*.deb)"
version="$(dpkg-deb -f "$deb" Version)"
dpkg-deb -x "$deb" "$work/x"

python3 - "$work/x/usr/share/tor/geoip" "$work/x/usr/share/tor/geoip6" "$version" "$out.new" <<'PY'
import ipaddress
import re
import sys

v4_path, v6_path, version, out_path = sys.argv[1:5]

def generated(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#\s*Generated:\s*(.+)", line)
            if m:
                return m.group(1).strip()
    return "unknown"

def ranges(path, parse):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            first, last, country = line.strip().split(",")
            if country == "CN":
                out.append((parse(first), parse(last)))
    out.sort()
    merged = []
    for first, last in out:
        if merged and int(first) <= int(merged[-1][1]) + 1:
            if int(last) > int(merged[-1][1]):
                merged[-1] = (merged[-1][0], last)
        else:
            merged.append((first, last))
    return merged

v4 = ranges(v4_path, lambda s: ipaddress.IPv4Address(int(s)))
v6 = ranges(v6_path, ipaddress.IPv6Address)
with open(out_path, "w", encoding="ascii") as f:
    f.write("# Address ranges of mainland China (CN), first-last, sorted and merged.\n")
    f.write("# Source: IPFire Location database (https://location.ipfire.org/), export of\n")
    f.write(f"# {generated(v4_path)}, through Debian's tor-geoipdb {version}.\n")
    f.write("# Licence: CC BY-SA 4.0 (https://creativecommons.org/licenses/by-sa/4.0/).\n")
    f.write("# Written by scripts/update-mainland-ranges.sh; the last line counts the ranges.\n")
    for first, last in v4 + v6:
        f.write(f"{first}-{last}\n")
    f.write(f"end {len(v4) + len(v6)}\n")
print(f"{len(v4)} IPv4 and {len(v6)} IPv6 ranges of CN ({generated(v4_path)}, tor-geoipdb {version})")
PY
mv "$out.new" "$out"
