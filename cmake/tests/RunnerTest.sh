#!/usr/bin/env bash
# What ctest hears of each case of a GoogleTest program run through
# NorvaneRunTest.sh: RunnerProbe's cases read back from one run of their
# suite, and run alone.
#   RunnerTest.sh RUNNER PROBE
set -uo pipefail
runner=$1
probe=$2
scratch=$(mktemp -d /tmp/norvane-runner-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0

# runner ENV ARGS...: the runner with ENV ("-" for none) set, as this
# script's child, never in a subshell: the runner tells a ctest run by its
# parent.
runner() {
  local vars=()
  [ "$1" = - ] || vars=("$1")
  shift
  env "${vars[@]}" sh "$runner" "$@"
}

# expect WHAT CODE TEXT ENV ARGS...: the runner exits with CODE and says TEXT.
expect() {
  local what=$1 code=$2 text=$3 rc
  shift 3
  runner "$@" >"$scratch/out" 2>&1
  rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$text" "$scratch/out"; then
    echo "FAIL: $what: exit code $rc (wanted $code), wanted \"$text\" in:"
    sed 's/^/  | /' "$scratch/out"
    failed=1
  fi
}

# The suite's own test: env | filter | exit code | its output holds.
suite_rows=(
  "-|Probe.*-Probe.Fails|0|[  PASSED  ] 3 tests"
  "-|*|1|[  FAILED  ] Probe.Fails"
  "PROBE_CRASH=abort|*|134|probe before the crash"
  "PROBE_CRASH=exit0|*|1|ended before all its cases ran"
  "PROBE_EXIT_AFTER=1|Probe.Passes|23|[  PASSED  ] 1 test"
)
n=0
for row in "${suite_rows[@]}"; do
  IFS='|' read -r vars filter code text <<< "$row"
  n=$((n + 1))
  expect "suite $filter with $vars" "$code" "$text" "$vars" suite "$scratch/suite$n" "$filter" "$probe"
done

# A case after its suite ran (all of the probe, with env set) in the same
# ctest run: env | case | exit code | its output holds.
read_rows=(
  "-|Probe.Passes|0|probe output"
  "-|Probe.Fails|1|probe failure message"
  "-|Probe.Skips|77|probe skip"
  "-|Values/ProbeParam.Case/0|0|[       OK ] Values/ProbeParam.Case/0"
  "-|Values/ProbeParam.Case/1|1|where GetParam() = 2"
  # Read, not run again: the case passes when run now.
  "PROBE_BREAK=1|Probe.Passes|1|broken on purpose"
  "PROBE_CRASH=abort|Probe.Passes|0|probe output"
  "PROBE_CRASH=abort|Probe.Crashes|1|did not finish (the suite's run: the program was killed by signal 6)"
  "PROBE_CRASH=abort|Probe.Later|1|the program did not run it"
  "PROBE_CRASH=exit0|Probe.Crashes|1|probe before the crash"
  "PROBE_CRASH=exit0|Probe.Later|1|the program did not run it (the suite's run: the program ended with exit code 0)"
  "PROBE_SETUP_FAILS=1|ProbeSetUp.Runs|1|skipped because its suite failed to set up"
  "PROBE_EXIT_AFTER=1|Probe.Passes|0|probe output"
)
for row in "${read_rows[@]}"; do
  IFS='|' read -r vars name code text <<< "$row"
  dir="$scratch/all-${vars//[^A-Za-z0-9]/_}"
  [ -d "$dir" ] || runner "$vars" suite "$dir" '*' "$probe" >/dev/null 2>&1
  key=${name#*.}
  expect "$name read after a run with $vars" "$code" "$text" - case "$dir" "$name" "${key//\//@}" "$probe"
done

# A case on its own ("-": no suite ran): env | case | exit code | its output holds.
alone_rows=(
  "-|Probe.Passes|0|probe output"
  "-|Probe.Skips|77|probe skip"
  "-|Probe.Fails|1|probe failure message"
  "-|Probe.Renamed|1|the program did not run it (the program ended with exit code 0)"
  "PROBE_CRASH=abort|Probe.Crashes|1|did not finish (the program was killed by signal 6)"
  "PROBE_EXIT_AFTER=1|Probe.Passes|1|the program ended with exit code 23 after the case"
  "PROBE_SETUP_FAILS=1|ProbeSetUp.Runs|1|skipped because its suite failed to set up"
)
for row in "${alone_rows[@]}"; do
  IFS='|' read -r vars name code text <<< "$row"
  expect "$name alone with $vars" "$code" "$text" "$vars" case - "$name" - "$probe"
done

# A suite's run that ctest stopped (its time-out) before its program
# ended: only the log so far is there.
stopped="$scratch/stopped"
runner PROBE_CRASH=abort suite "$stopped" '*' "$probe" >/dev/null 2>&1
find "$stopped" -mindepth 1 ! -name run ! -name log -delete
stopped_rows=(
  "Passes|0|probe output"
  "Crashes|1|did not finish (the suite's run was stopped, timed out?)"
  "Later|1|the program did not run it (the suite's run was stopped, timed out?)"
)
for row in "${stopped_rows[@]}"; do
  IFS='|' read -r key code text <<< "$row"
  expect "Probe.$key after a stopped run" "$code" "$text" - case "$stopped" "Probe.$key" "$key" "$probe"
done

# A suite's run left by another ctest run (here: another parent process)
# is never read: the case runs again, and fails now.
bash -c 'sh "$@"; exit $?' - "$runner" suite "$scratch/earlier" '*' "$probe" >/dev/null 2>&1
expect "a case after an earlier run's suite" 1 "broken on purpose" PROBE_BREAK=1 case "$scratch/earlier" Probe.Passes Passes "$probe"

exit "$failed"
