#!/bin/sh
# Runs the end-to-end dictation case (after the sign-in it needs) RUNS times in a row, each in a
# session of its own, and stops at the first failure. Not part of the test suite: it measures
# whether the case is steady. Each session takes port 8080, so run it in a private network
# namespace:
#   unshare -n sh -c 'ip link set lo up && tests/e2e/dictation_loop.sh build 30'
set -u
build=${1:-build}
runs=${2:-30}
log=${TMPDIR:-/tmp}/dictation_loop.$$.log
for i in $(seq "$runs"); do
    if ! "$build/tests/e2e_test" \
        --gtest_filter='EndToEnd.SignsIn*:EndToEnd.Dictation*' >"$log" 2>&1; then
        cat "$log"
        echo "run $i of $runs failed (log above, kept in $log)"
        exit 1
    fi
    echo "run $i of $runs passed"
done
rm -f "$log"
echo "$runs of $runs passed"
