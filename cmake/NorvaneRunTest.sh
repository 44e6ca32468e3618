#!/usr/bin/env bash
# Runs the cases of a GoogleTest program for ctest (registered by
# NorvaneDiscoverTests.cmake).
#
#   suite DIR FILTER PROGRAM   runs the cases FILTER names in one process,
#                              shows its output and keeps it in DIR
#   case DIR CASE PROGRAM      the result of one case "Suite.Case": read from
#                              DIR when its suite ran earlier in this ctest
#                              run, otherwise the case runs alone
#                              (DIR "-": always alone)
#
# A case exits 0 when it passed, 77 when it skipped itself (the tests'
# SKIP_RETURN_CODE) and 1 otherwise: failed, crashed, never ran. The suite
# exits non-zero when its program does.
#
# Results come from the result lines GoogleTest prints as each case ends
# ("[       OK ] Suite.Case (12 ms)"), not from its XML or JSON report: the
# report is written when the program ends, so after a crash it says nothing,
# while the lines show which cases had passed and which one was running.
set -uo pipefail

runner_flags=(--gtest_color=no --gtest_print_time=1)

# The ctest run this script was started by: ctest's process id and start
# time. The suite writes it beside its output, and a case reads that output
# only under the same run id, so an output left by an earlier ctest run (or
# by a suite this run left out) is never taken for a fresh result.
# Sets run_id.
read_run_id() {
  local stat fields
  run_id=
  read -r stat 2>/dev/null < "/proc/$PPID/stat" || return 1
  stat=${stat##*) }
  read -r -a fields <<< "$stat"
  run_id="$PPID ${fields[19]}"
}

# Prints the output of case $1 in log $2, from its "[ RUN      ]" line to
# its result line, then on a last line what became of it: OK, FAILED,
# SKIPPED, SETUP_FAILED (skipped because its suite's SetUpTestSuite failed),
# RUNNING (started, never ended: the program died or was stopped) or ABSENT.
# Markers are looked for within lines: a line another thread left unfinished
# may come first.
case_result() {
  awk -v c="$1" '
    function ends(mark,   i, rest) {
      i = index($0, mark c)
      if (!i) return 0
      rest = substr($0, i + length(mark c))
      return rest == "" || substr(rest, 1, 2) == " (" || substr(rest, 1, 8) == ", where "
    }
    BEGIN {
      state = "ABSENT"
      suite = substr(c, 1, index(c, ".") - 1)
      setup = "[  FAILED  ] " suite ": SetUpTestSuite or TearDownTestSuite"
    }
    index($0, setup) { setup_failed = 1 }
    {
      i = index($0, "[ RUN      ] " c)
      if (i && substr($0, i + 13 + length(c)) == "") { state = "RUNNING"; text = "" }
      if (state != "RUNNING") next
      text = text $0 "\n"
      if (ends("[       OK ] ")) state = "OK"
      else if (ends("[  SKIPPED ] ")) state = "SKIPPED"
      else if (ends("[  FAILED  ] ")) state = "FAILED"
    }
    END {
      if (state == "SKIPPED" && setup_failed) state = "SETUP_FAILED"
      printf "%s%s\n", text, state
    }' "$2"
}

# How a program that exited with code $1 ended, for a case's message.
ended() {
  if [ "$1" -gt 128 ]; then
    echo "the program was killed by signal $(($1 - 128))"
  else
    echo "the program ended with exit code $1"
  fi
}

# How the program of the suite in DIR $1 ended.
suite_end() {
  local rc
  if read -r rc 2>/dev/null < "$1/exit"; then
    echo "the suite's run: $(ended "$rc")"
  else
    echo "the suite's run was stopped before its program ended (timed out?)"
  fi
}

# Exits with the code for case $1 of state $2; says why when it did not
# pass. $3...: the command that says how the program ended.
verdict() {
  local name=$1 state=$2
  shift 2
  case $state in
    OK) exit 0 ;;
    SKIPPED) exit 77 ;;
    FAILED) ;;
    SETUP_FAILED) echo "$name FAILED: skipped because its suite failed to set up (see above)" ;;
    RUNNING) echo "$name FAILED: did not finish ($("$@")); its output so far is above" ;;
    *) echo "$name FAILED: the program did not run it ($("$@"))" ;;
  esac
  exit 1
}

run_suite() {
  local dir=$1 filter=$2 program=$3 rc
  rm -rf "$dir" && mkdir -p "$dir" || exit 1
  read_run_id && echo "$run_id" > "$dir/run"
  "$program" "--gtest_filter=$filter" "${runner_flags[@]}" 2>&1 | tee "$dir/log"
  rc=${PIPESTATUS[0]}
  echo "$rc" > "$dir/exit"
  if [ "$rc" -ne 0 ]; then
    exit "$rc"
  fi
  # An exit(0) from inside a case ends the program without failing it.
  if ! grep -q '^\[==========\] .* ran\.' "$dir/log"; then
    echo "$program ended before all its cases ran"
    exit 1
  fi
}

run_case() {
  local dir=$1 name=$2 program=$3 out state saved rc
  if [ "$dir" != - ] && read -r saved 2>/dev/null < "$dir/run" && read_run_id && [ "$run_id" = "$saved" ]; then
    # ctest ran the suite first (the case DEPENDS on it).
    out=$(case_result "$name" "$dir/log")
    state=${out##*$'\n'}
    printf '%s' "${out%"$state"}"
    verdict "$name" "$state" suite_end "$dir"
  fi

  # The output is shown as it comes (on stderr, which ctest shows as well)
  # and kept to be read.
  out=$("$program" "--gtest_filter=$name" "${runner_flags[@]}" 2>&1 | tee /dev/stderr; exit "${PIPESTATUS[0]}")
  rc=$?
  if [ "$rc" -eq 0 ] && [[ $out == *"[       OK ] $name ("* ]]; then
    exit 0
  fi
  state=$(case_result "$name" - <<< "$out")
  state=${state##*$'\n'}
  if [ "$rc" -ne 0 ] && { [ "$state" = OK ] || [ "$state" = SKIPPED ]; }; then
    # After the case: a leak report, a failing tear-down.
    echo "$name FAILED: the program ended with exit code $rc after the case"
    exit 1
  fi
  verdict "$name" "$state" ended "$rc"
}

if [ $# -eq 4 ] && [ "$1" = suite ]; then
  run_suite "$2" "$3" "$4"
  exit 0
elif [ $# -eq 4 ] && [ "$1" = case ]; then
  run_case "$2" "$3" "$4"
fi
echo "usage: $0 suite DIR FILTER PROGRAM | case DIR CASE PROGRAM" >&2
exit 2
