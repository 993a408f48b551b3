#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips what is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  # Links the test programs in a fraction of the default linker's time; the build uses the
  # default linker when it is missing.
  mold
  libcurl4-openssl-dev libssl-dev libpugixml-dev nlohmann-json3-dev libre2-dev libutf8proc-dev uuid-dev
  libgtest-dev libgmock-dev
  tmux curl openssl
  swift swift-proxy swift-account swift-container swift-object memcached
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
