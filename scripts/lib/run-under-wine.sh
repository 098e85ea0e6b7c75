#!/usr/bin/env bash
# How ctest runs a Windows test program: under Wine, its output through a
# file. A Wine process that outlives the program it served (a console host
# left behind when a test kills a run while a console program starts) keeps
# open the output it inherited; were that ctest's pipe, ctest would wait for
# its end until the test's timeout, long after the program had passed. The
# program's exit is what ends the test.
out=$(mktemp "${TMPDIR:-/tmp}/kestrune-test-output.XXXXXX") || exit 125
wine "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit $status
