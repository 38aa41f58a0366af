#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet,
# after an apt-get update; does nothing when all of them are. Run as root.
# When another install holds the package lock, apt waits for it (up to
# VOREX_APT_LOCK_WAIT seconds, default 600) instead of failing at once.
set -euo pipefail

wait_s=${VOREX_APT_LOCK_WAIT:-600}

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # The lists' lock is not always covered by the timeout: retry the update too.
  for ((t = 0; ; t += 5)); do
    apt-get -o DPkg::Lock::Timeout="$wait_s" update && break
    [ "$t" -lt "$wait_s" ] || exit 1
    echo "apt-get update failed (another install may hold the lock): retrying in 5 s" >&2
    sleep 5
  done
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$wait_s" install -y \
    --no-install-recommends "${missing[@]}"
fi
