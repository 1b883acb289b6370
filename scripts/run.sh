#!/usr/bin/env bash
# The system's main job: builds everything, then starts the engine program VelmarUniverse in worker
# mode and the desktop program VelmarCenter beside it through the launcher on a fresh root (or on
# VELMAR_ROOT when set), shows what they did, and ends both cleanly on Ctrl-C.
#   scripts/run.sh              run until Ctrl-C
#   scripts/run.sh --seconds N  end by itself after N seconds
#   scripts/run.sh --two-pcs    two PCs in network namespaces brought together the user's way
#                               (velmar-two-pcs; needs root), until Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=""
if [ "${1:-}" = "--seconds" ]; then seconds="${2:?--seconds takes a number}"; fi

if [ "${1:-}" = "--two-pcs" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "run.sh --two-pcs needs root: each PC runs in a network namespace of its own, joined by a veth" >&2
    echo "pair (sudo bash scripts/run.sh --two-pcs); nothing started" >&2
    exit 1
  fi
  bash scripts/deps.sh
  bash scripts/build.sh build -- velmar-two-pcs >/dev/null
  # A session of its own keeps the terminal's Ctrl-C from the two PCs' programs: the program
  # hears it from here and ends both through their launchers.
  setsid build/bin/velmar-two-pcs &
  pcs=$!
  trap 'kill -INT "$pcs" 2>/dev/null || true' INT TERM
  set +e
  wait "$pcs"; code=$?
  while kill -0 "$pcs" 2>/dev/null; do wait "$pcs"; code=$?; done
  exit "$code"
fi

bash scripts/deps.sh
bash scripts/build.sh build >/dev/null

export VELMAR_ROOT="${VELMAR_ROOT:-$(mktemp -d /tmp/velmar-root-XXXXXX)}"
echo "root: $VELMAR_ROOT"
build/bin/velmar-launch --center &
launcher=$!

stop() {
  echo
  echo "stopping: the launcher sets the exit event"
  kill -INT "$launcher" 2>/dev/null || true
}
trap stop INT TERM

cfg="$VELMAR_ROOT/ProgramData/Dorvex/Velmar/Velmar.Cfg"
for _ in $(seq 100); do [ -s "$cfg" ] && break; sleep 0.1; done
if [ -s "$cfg" ]; then
  echo "files created:"
  (cd "$VELMAR_ROOT" && find . -type f -printf '  %p (%s bytes)\n' | sort)
  mode=$(od -An -tu1 -j7 -N1 "$cfg" | tr -d ' ')
  port=$(od -An -tu2 -j10 -N2 --endian=little "$cfg" | tr -d ' ')
  case "$mode" in 0) mode_name="client";; 1) mode_name="server";; *) mode_name="unknown";; esac
  echo "mode: $mode ($mode_name), peer port: $port"
fi

if [ -n "$seconds" ]; then
  ( sleep "$seconds"; kill -INT "$launcher" 2>/dev/null || true ) &
else
  echo "running; press Ctrl-C to end it"
fi
set +e
wait "$launcher"; code=$?
while kill -0 "$launcher" 2>/dev/null; do wait "$launcher"; code=$?; done
set -e
echo "engine program ended with exit code $code"
exit "$code"
