#!/bin/sh
# Runs the cases of a GoogleTest program for ctest (registered by
# NorvaneDiscoverTests.cmake).
#
#   suite DIR FILTER PROGRAM    runs the cases FILTER names in one process,
#                               shows its output and leaves each case's
#                               result in DIR/cases
#   case DIR CASE KEY PROGRAM   the result of one case "Suite.Case": read
#                               from DIR (KEY: its file in DIR/cases) when its
#                               suite ran earlier in this ctest run,
#                               otherwise the case runs alone (DIR "-":
#                               always alone)
#
# A case exits 0 when it passed, 77 when it skipped itself (the tests'
# SKIP_RETURN_CODE) and 1 otherwise: failed, crashed, never ran. The suite
# exits non-zero when its program does.
#
# Results come from the lines GoogleTest prints as each case starts and
# ends ("[ RUN      ] Suite.Case", "[       OK ] Suite.Case (12 ms)"), not
# from its XML or JSON report: the report is written when the program ends,
# so after a crash it holds nothing, while the lines still show which cases
# had passed and which one was running. A case's test is one of many, so
# it is a POSIX shell script that reads a file prepared for it: a bash and
# an awk per case cost more than ctest itself.

flags="--gtest_color=no --gtest_print_time=1"
nl='
'

# The ctest run this script was started by: ctest's process id and start
# time, in run_id. The suite writes it beside its results and a case reads
# them only under the same run id, so results left by an earlier ctest run
# (or by a suite this run left out) are never taken for fresh ones.
read_run_id() {
  run_id=
  read -r stat 2>/dev/null < "/proc/$PPID/stat" || return 1
  set -- ${stat##*") "}
  [ $# -ge 20 ] || return 1
  eval "run_id=\"\$PPID \${20}\""
}

# How a program that exited with code $1 ended.
ended() {
  if [ "$1" -gt 128 ]; then
    echo "the program was killed by signal $(($1 - 128))"
  else
    echo "the program ended with exit code $1"
  fi
}

# Writes the result of every case the log $1 shows into folder $2, one file
# per case named after the case without its suite ("/" becomes "@"): the
# exit code on the first line, then the case's output from its RUN line to
# its result line and, when it did not pass, why. $3: how the program ended.
# Markers are looked for within lines: a line another thread left
# unfinished may come first.
split_log() {
  awk -v dir="$2" -v how="$3" '
    function ends(mark,   i, rest) {
      i = index($0, mark c)
      if (!i) return 0
      rest = substr($0, i + length(mark c))
      return rest == "" || substr(rest, 1, 2) == " (" || substr(rest, 1, 8) == ", where "
    }
    {
      i = index($0, "[ RUN      ] ")
      if (i && index(substr($0, i + 13), " ") == 0) {
        c = substr($0, i + 13)
        if (!(c in state)) cases[++n] = c
        state[c] = "RUNNING"
        text[c] = ""
      }
      i = index($0, ": SetUpTestSuite or TearDownTestSuite")
      if (i && (j = index($0, "[  FAILED  ] ")) && j < i)
        setup_failed[substr($0, j + 13, i - j - 13)] = 1
      if (c == "") next
      text[c] = text[c] $0 "\n"
      if (ends("[       OK ] ")) state[c] = "OK"
      else if (ends("[  SKIPPED ] ")) state[c] = "SKIPPED"
      else if (ends("[  FAILED  ] ")) state[c] = "FAILED"
      if (state[c] != "RUNNING") c = ""
    }
    END {
      for (k = 1; k <= n; k++) {
        c = cases[k]
        s = state[c]
        code = s == "OK" ? 0 : s == "SKIPPED" ? 77 : 1
        if (s == "SKIPPED" && setup_failed[substr(c, 1, index(c, ".") - 1)]) {
          code = 1
          text[c] = text[c] c " FAILED: skipped because its suite failed to set up (see its test)\n"
        } else if (s == "RUNNING") {
          text[c] = text[c] c " FAILED: did not finish (" how "); its output so far is above\n"
        }
        key = substr(c, index(c, ".") + 1)
        gsub("/", "@", key)
        printf "%d\n%s", code, text[c] > (dir "/" key)
        close(dir "/" key)
      }
    }' "$1"
}

# Prints a result file $1 and exits with its code.
show() {
  {
    read -r code
    while IFS= read -r line; do
      printf '%s\n' "$line"
    done
  } < "$1"
  exit "$code"
}

run_suite() {
  dir=$1
  rm -rf "$dir" && mkdir -p "$dir/cases" || exit 1
  read_run_id && echo "$run_id" > "$dir/run"
  { "$3" "--gtest_filter=$2" $flags 2>&1; echo $? > "$dir/exit"; } | tee "$dir/log"
  read -r rc < "$dir/exit"
  split_log "$dir/log" "$dir/cases" "the suite's run: $(ended "$rc")"
  # Last: a case that finds this knows every result is in.
  ended "$rc" > "$dir/ended"
  if [ "$rc" -ne 0 ]; then
    exit "$rc"
  fi
  # An exit(0) from inside a case ends the program without failing it.
  if ! grep -q '^\[==========\] .* ran\.' "$dir/log"; then
    echo "$3 ended before all its cases ran"
    exit 1
  fi
  exit 0
}

run_case() {
  dir=$1 name=$2 key=$3 program=$4
  if [ "$dir" != - ] && read -r saved 2>/dev/null < "$dir/run" && read_run_id && [ "$run_id" = "$saved" ]; then
    # ctest ran the suite first (the case DEPENDS on it).
    if read -r how 2>/dev/null < "$dir/ended"; then
      [ -f "$dir/cases/$key" ] && show "$dir/cases/$key"
      echo "$name FAILED: the program did not run it (the suite's run: $how)"
      exit 1
    fi
    # The suite's run was stopped before its program ended: what its log
    # shows so far.
    partial="$dir/partial.$$"
    mkdir -p "$partial" || exit 1
    split_log "$dir/log" "$partial" "the suite's run was stopped, timed out?"
    [ -f "$partial/$key" ] && { mv "$partial/$key" "$partial.result"; rm -rf "$partial"; show "$partial.result"; }
    rm -rf "$partial"
    echo "$name FAILED: the program did not run it (the suite's run was stopped, timed out?)"
    exit 1
  fi

  out=$("$program" "--gtest_filter=$name" $flags 2>&1)
  rc=$?
  printf '%s\n' "$out"
  suite=${name%%.*}
  case $out in
    *"[  SKIPPED ] $name ("*)
      if [ "$rc" -eq 0 ]; then exit 77; fi
      case $out in
        *"[  FAILED  ] $suite: SetUpTestSuite or TearDownTestSuite"*)
          echo "$name FAILED: skipped because its suite failed to set up (see above)"
          exit 1 ;;
      esac ;;
    *"[       OK ] $name ("*)
      if [ "$rc" -eq 0 ]; then exit 0; fi ;;
    *"[  FAILED  ] $name ("* | *"[  FAILED  ] $name, where "*)
      exit 1 ;;
    *"[ RUN      ] $name$nl"*)
      echo "$name FAILED: did not finish ($(ended "$rc")); its output so far is above"
      exit 1 ;;
    *)
      echo "$name FAILED: the program did not run it ($(ended "$rc"))"
      exit 1 ;;
  esac
  # After the case: a leak report, a failing tear-down.
  echo "$name FAILED: $(ended "$rc") after the case"
  exit 1
}

if [ $# -eq 4 ] && [ "$1" = suite ]; then
  run_suite "$2" "$3" "$4"
elif [ $# -eq 5 ] && [ "$1" = case ]; then
  run_case "$2" "$3" "$4" "$5"
fi
echo "usage: $0 suite DIR FILTER PROGRAM | case DIR CASE KEY PROGRAM" >&2
exit 2
