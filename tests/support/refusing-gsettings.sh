#!/usr/bin/env bash
# Put first on a PATH as "gsettings": refuses the calls whose words begin with
# those of $PELARIN_GSETTINGS_REFUSE (e.g. "set org.gnome.system.proxy mode", or
# "set org.gnome.system.proxy mode 'manual'" for one value only) and hands every
# other call to the real gsettings at $PELARIN_REAL_GSETTINGS. Calls beginning
# with the words of $PELARIN_GSETTINGS_IGNORE succeed without changing anything,
# as on a desktop that does not keep the setting.
if [ -n "${PELARIN_GSETTINGS_REFUSE:-}" ]; then
  case "$* " in
    "$PELARIN_GSETTINGS_REFUSE "*) echo "gsettings: refused: $*" >&2; exit 1 ;;
  esac
fi
if [ -n "${PELARIN_GSETTINGS_IGNORE:-}" ]; then
  case "$* " in
    "$PELARIN_GSETTINGS_IGNORE "*) exit 0 ;;
  esac
fi
exec "$PELARIN_REAL_GSETTINGS" "$@"
