#!/usr/bin/env bash
# Installs what is missing, builds, starts the MQTT broker and the development
# service, and starts the client pointed at the service and trusting its CA.
# Broker and service stop when the client exits. Extra arguments go to the
# client (they come after --api/--ca-file, so an own --api wins).
#
#   PELARIN_DEV_DATA  data folder of the service (default ~/.local/share/pelarin-devservice)
#   PELARIN_DEV_PORT  HTTPS port of the service (default 8443)
set -euo pipefail
cd "$(dirname "$0")/.."
# Nothing here needs Debian's Shadowsocks programs: our node server serves every node.
./scripts/install-deps.sh --no-peers
# Only what runs here: the client, its helper, the local client, the service and the node server.
./scripts/build.sh pelarin pelarin-sysproxy pelarin-ss-local devservice pelarin-ssr-server

build=${BUILD_DIR:-build}
data=${PELARIN_DEV_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/pelarin-devservice}
port=${PELARIN_DEV_PORT:-8443}
mqtt_port=1883 # the client always connects to port 1883 of the configured host
mkdir -p "$data"
chmod 700 "$data"

in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

broker_pid=""
service_pid=""
ssr_pid=""
stop_all() {
  [ -n "$ssr_pid" ] && kill "$ssr_pid" 2>/dev/null && wait "$ssr_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  return 0
}
trap stop_all EXIT
trap 'exit 130' INT TERM

if in_use "$mqtt_port"; then
  echo "run.sh: an MQTT broker already listens on 127.0.0.1:$mqtt_port; using it"
else
  cat > "$data/mosquitto.conf" <<CONF
# Written by scripts/run.sh: a broker for the development service, on this machine only.
listener $mqtt_port 127.0.0.1
allow_anonymous true
persistence false
log_dest stderr
CONF
  mosquitto -c "$data/mosquitto.conf" 2>"$data/mosquitto.log" &
  broker_pid=$!
fi

if in_use "$port"; then
  echo "run.sh: port $port is taken; choose another with PELARIN_DEV_PORT=..." >&2
  exit 1
fi
"./$build/devservice/devservice" --data "$data" --port "$port" --mqtt-port "$mqtt_port" \
  >"$data/devservice.out" 2>"$data/devservice.log" &
service_pid=$!
for _ in $(seq 300); do
  grep -q 'listening on' "$data/devservice.out" 2>/dev/null && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "run.sh: the development service did not start:" >&2
    cat "$data/devservice.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q 'listening on' "$data/devservice.out" || { echo "run.sh: the development service did not answer" >&2; exit 1; }

# Every node of the service's configuration on this machine, the plain one and those
# with ShadowsocksR plug-ins, is served by our own node server; ports already in use are skipped.
"./$build/devservice/pelarin-ssr-server" --nodes "$data/config.json" 2>"$data/ssr-server.log" &
ssr_pid=$!

api="https://127.0.0.1:$port"
echo "Development service: $api (data and logs in $data)"
echo "Support console:     $api/console?key=$(cat "$data/console-key")"
echo "Event page:          $api/events (after opening the console once)"
echo "The browser warns about the certificate unless it trusts $data/ca.pem."

"./$build/src/app/pelarin" --api "$api" --ca-file "$data/ca.pem" "$@"
