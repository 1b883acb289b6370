#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need. Idempotent: when all
# are present it only asks dpkg, which takes about a second. With --bench it also installs what the
# benchmark programs run beside the project (nginx, and the profilers); CI does not need them.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libasio-dev libssl-dev openssl libfmt-dev
  libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  libsdl2-dev libplist-dev libplist-utils libpugixml-dev libsodium-dev libutf8proc-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the programs' allocator (platform/allocator)
  libjemalloc-dev
  clang libclang-rt-14-dev
  # the compiler cache and the linker the build uses when present; llvm-symbolizer for the fuzz
  # targets' reports
  ccache lld llvm
  # programs the tests and benchmarks run (iproute2: ip and ss)
  curl python3 litmus cadaver ffmpeg wrk iproute2
  # the test sender of the mirroring receiver: its pairing crypto, and plistutil of libplist-utils
  python3-cryptography
  libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-nanum
  libgtk-3-dev libxext-dev libxfixes-dev libxtst-dev xvfb xdotool xclip imagemagick x11-utils
  # DNS-SD: the compatibility library the receiver loads at run time, its header, and the daemons
  # and browser of the advertisement test
  libavahi-compat-libdnssd1 libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
  # a locale other than C, for the tests that protocol text stays English under it
  locales
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx-light linux-perf valgrind)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  # Daemons among the packages (avahi-daemon, dbus) must not start on the host: a temporary
  # policy refuses every service start while the install runs, unless one is in place already.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=1
    trap '$SUDO rm -f "$policy"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ -n "$own_policy" ]; then $SUDO rm -f "$policy"; trap - EXIT; fi
fi

# The desktop program's second language is Korean: its locale is the one the tests switch to.
if ! locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8'; then
  $SUDO localedef -i ko_KR -c -f UTF-8 ko_KR.UTF-8
fi
