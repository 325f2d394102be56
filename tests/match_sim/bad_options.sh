#!/bin/sh
# Each bad option: exit status 2 and one line on standard error that names it.
bin=$1
fail=0
check() {
  expect=$1; shift
  err=$("$bin" "$@" 2>&1 >/dev/null); rc=$?
  if [ "$rc" -ne 2 ] || ! printf '%s' "$err" | grep -q -- "$expect" || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ]; then
    echo "FAIL: $* -> status $rc, stderr: $err"; fail=1
  fi
}
check '--map: unknown map "Nowhere" (valid: Harbor, Outpost)' --map Nowhere
check '--map: unknown map "BuildSettings"' --map BuildSettings
check '--mode: unknown mode "GR" (valid: TDM, FFA, CTF, DM, CP)' --mode GR
check '--goal' --goal -5
check '--latency-ms' --latency-ms -10
check '--round-seconds' --round-seconds -1
check '--players, --bots: 40 actors, the room takes at most 32' --players 20 --bots 20
check 'kills-per-second' --kills-per-second 1
"$bin" --help | grep -q 'Exit status' || { echo "FAIL: --help names no exit statuses"; fail=1; }
"$bin" --help | grep -q 'Outpost' || { echo "FAIL: --help shows no defaults"; fail=1; }
exit $fail
