#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the test peers need,
# and only what is missing. Quiet when everything is present.
#   bash scripts/deps.sh        what building, testing and the format check need
#   bash scripts/deps.sh fuzz   that, and clang with libFuzzer for the fuzz build
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libssl-dev libssh2-1-dev libxml2-dev
  libyang2-tools libnetconf2-dev libssh-dev python3 python3-ncclient python3-yaml openssl openssh-server
  clang-format
)
for extra in "$@"; do
  case "$extra" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *)
      echo "deps: unknown package set '$extra' (known: fuzz)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
