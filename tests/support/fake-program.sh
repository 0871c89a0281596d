#!/usr/bin/env bash
# A stand-in for a local program (ss-local, socks2http, sysproxy, privoxy, ...).
# Records "<name> <pid> <arg>..." (fields separated by 0x1f) in $PELARIN_FAKE_LOG,
# then behaves as "$PELARIN_FAKE_DIR/<name>.behaviour" says:
#   (no file) or "exit N": exit with N (0 by default)
#   "run": keep running until killed
#   "sleep S exit N": wait S seconds, then exit with N
#   "input": append what comes on standard input to "$PELARIN_FAKE_DIR/<name>.input",
#            until killed
#   "lines": print "$PELARIN_FAKE_DIR/<name>.lines" (which must exist) and every line
#            added to that file, until killed
name=$(basename "$0")
# "--capabilities" prints "$PELARIN_FAKE_DIR/<name>.capabilities" (if any) and is not recorded.
if [ "${1:-}" = "--capabilities" ]; then
  cat "$PELARIN_FAKE_DIR/$name.capabilities" 2>/dev/null || true
  exit 0
fi
# One write per record: programs started side by side append to the same log.
record=$(printf '%s\x1f%s' "$name" "$$"; for arg in "$@"; do printf '\x1f%s' "$arg"; done)
printf '%s\n' "$record" >>"$PELARIN_FAKE_LOG"
behaviour=$(cat "$PELARIN_FAKE_DIR/$name.behaviour" 2>/dev/null || true)
set -- $behaviour
case "${1:-exit}" in
  run) exec -a "$name" sleep 3600 ;;
  input) exec -a "$name" cat >>"$PELARIN_FAKE_DIR/$name.input" ;;
  lines) exec -a "$name" tail -n +1 -f "$PELARIN_FAKE_DIR/$name.lines" ;;
  sleep) sleep "$2"; exit "${4:-0}" ;;
  *) exit "${2:-0}" ;;
esac
