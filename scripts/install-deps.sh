#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration need.
# Quick and silent when everything is already present; needs root otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgrpc++-dev protobuf-compiler-grpc protobuf-compiler libprotobuf-dev
  libssl-dev libmsgpack-cxx-dev nlohmann-json3-dev libmpfr-dev libgmp-dev
  libutf8proc-dev zlib1g-dev libcpp-httplib-dev
  influxdb python3 python3-msgpack
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
# The influxdb package may try to start a system-wide server; the tests and
# the demonstration run their own on loopback, so stop any that came up.
if command -v service >/dev/null 2>&1; then
  service influxdb stop >/dev/null 2>&1 || true
fi
