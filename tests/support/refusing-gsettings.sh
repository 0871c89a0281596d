#!/usr/bin/env bash
# Put first on a PATH as "gsettings": refuses the calls whose words begin with
# those of $PELARIN_GSETTINGS_REFUSE (e.g. "set org.gnome.system.proxy mode", or
# "set org.gnome.system.proxy mode 'manual'" for one value only) and hands every
# other call to the real gsettings at $PELARIN_REAL_GSETTINGS.
if [ -n "${PELARIN_GSETTINGS_REFUSE:-}" ]; then
  case "$* " in
    "$PELARIN_GSETTINGS_REFUSE "*) echo "gsettings: refused: $*" >&2; exit 1 ;;
  esac
fi
exec "$PELARIN_REAL_GSETTINGS" "$@"
