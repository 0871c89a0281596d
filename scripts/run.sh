#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client. Extra arguments go
# to the client, e.g. --api https://host:port --ca-file ca.pem
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./"${BUILD_DIR:-build}"/src/app/pelarin "$@"
