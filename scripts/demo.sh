#!/usr/bin/env bash
# The main job: installs what is missing, builds, and demonstrates the plugin
# against a throwaway InfluxDB server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/zvhost demo
