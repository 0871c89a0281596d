#!/usr/bin/env bash
# Stands in for kreadconfig5/6 and kwriteconfig5/6 on one file store
# ($PELARIN_FAKE_DIR/<file>.kconfig, lines "group<TAB>key<TAB>value"), and
# records its calls like fake-program.sh. "$PELARIN_FAKE_DIR/<name>.fail" makes
# every call fail when empty, else only the calls whose "key value" begin with
# its words (e.g. "ProxyType" or "ProxyType 1"). "$PELARIN_FAKE_DIR/<name>.ignore"
# makes the same choice of calls succeed without changing anything.
name=$(basename "$0")
# One write per record: programs started side by side append to the same log.
record=$(printf '%s\x1f%s' "$name" "$$"; for arg in "$@"; do printf '\x1f%s' "$arg"; done)
printf '%s\n' "$record" >>"$PELARIN_FAKE_LOG"
file="" group="" key="" value="" set_value=0
while [ $# -gt 0 ]; do
  case "$1" in
    --file) file=$2; shift 2 ;;
    --group) group=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    *) value=$1; set_value=1; shift ;;
  esac
done
if [ -f "$PELARIN_FAKE_DIR/$name.fail" ]; then
  refused=$(cat "$PELARIN_FAKE_DIR/$name.fail")
  [ -z "$refused" ] && exit 1
  case "$key $value " in "$refused "*) exit 1 ;; esac
fi
if [ -f "$PELARIN_FAKE_DIR/$name.ignore" ]; then
  ignored=$(cat "$PELARIN_FAKE_DIR/$name.ignore")
  [ -z "$ignored" ] && exit 0
  case "$key $value " in "$ignored "*) exit 0 ;; esac
fi
store="$PELARIN_FAKE_DIR/$file.kconfig"
touch "$store"
case "$name" in
  kread*) awk -F'\t' -v g="$group" -v k="$key" '$1==g && $2==k {print $3}' "$store" ;;
  kwrite*)
    [ $set_value -eq 1 ] || exit 1
    awk -F'\t' -v g="$group" -v k="$key" '!($1==g && $2==k)' "$store" >"$store.new"
    printf '%s\t%s\t%s\n' "$group" "$key" "$value" >>"$store.new"
    mv "$store.new" "$store" ;;
esac
