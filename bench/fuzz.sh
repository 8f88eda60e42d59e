#!/usr/bin/env bash
# Runs every fuzz target for a while (default 600 s each, one after another) from its committed
# inputs plus what earlier runs found, and prints what each did: executions, coverage, corpus size
# and findings. Builds the targets with the "sanitize" preset first.
#
#   bench/fuzz.sh [SECONDS] [TARGET...]      targets: bridge args assets acl opener semver
#
# The growing corpus lives in build/sanitize/fuzz-long/corpus/<target>; a finding (crash, leak,
# sanitizer report, failed property, time-out) is saved as
# build/sanitize/fuzz-long/findings/<target>/<kind>-<hash> with the run's log beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(bridge args assets acl opener semver)

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j 2 --target "${targets[@]/#/fuzz_}"

out=build/sanitize/fuzz-long
printf '%-8s %8s %10s %7s %6s %7s  %s\n' target seconds execs exec/s cov corpus findings
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  log="$out/$t.log"
  # -fork keeps going after a finding, so one run reports all that it finds in its time.
  status=0
  build/sanitize/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -artifact_prefix="$out/findings/$t/" "$out/corpus/$t" "tests/fuzz/corpus/$t" \
    >"$log" 2>&1 || status=$?
  # The last status line of the fork mode: "#<execs>: cov: <n> ft: ... corp: <n> exec/s <n>
  # oom/timeout/crash: <o>/<t>/<c> time: <s>s ...".
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
  execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
  rate=$(sed -n 's/.* exec\/s:* \([0-9]*\).*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  failures=$(sed -n 's/.* oom\/timeout\/crash: \([0-9/]*\).*/\1/p' <<<"$last")
  corpus=$(find "$out/corpus/$t" -type f | wc -l)
  findings=$(find "$out/findings/$t" -type f | wc -l)
  printf '%-8s %8s %10s %7s %6s %7s  %s\n' "$t" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "$corpus" "$findings saved; oom/timeout/crash ${failures:-?}; exit $status"
done
