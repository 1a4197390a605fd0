#!/bin/sh
# Runs the program once in a fresh container and judges the run. Every check
# reads the program's exit status first: a run that ends otherwise than the
# check expects fails it, whatever the run printed. The run's output is shown.
#
#   check-run.sh tour PROGRAM CONTAINER TMPDIR
#       The default tour ends without problems (status 0) and leaves none of
#       the embedded ad server's certificate files in TMPDIR.
#   check-run.sh unplayable PROGRAM CONTAINER SCRIPT
#       SCRIPT is "tap nowhere", "relaunch", "tap torch": the run plays on to
#       its end and fails (status 1), naming the step it could not play.
#   check-run.sh untrusted PROGRAM CONTAINER
#       A certificate file the program is told to trust but cannot read is
#       named on the error output, and the run ends well (status 0).
check=$1 program=$2 container=$3
output=$container.out
rm -rf "$container" "$output" || exit 1
mkdir -p "$(dirname "$container")" || exit 1  # where $output goes

# Runs the program with the arguments given, its output in $output; sets status.
run() {
    "$program" "$@" >"$output" 2>&1
    status=$?
    cat "$output"
}
fail() {
    echo "check-run.sh $check: $*"
    exit 1
}

case $check in
tour)
    tmp=$4
    rm -rf "$tmp" && mkdir -p "$tmp" || exit 1
    export TMPDIR="$tmp"
    run --container "$container"
    [ "$status" -eq 0 ] || fail "the tour ended with status $status, not 0"
    left=$(ls "$tmp" | grep kestrane-adserver)
    [ -z "$left" ] || fail "left in the temporary directory: $left"
    ;;
unplayable)
    run --container "$container" --script "$4"
    [ "$status" -eq 1 ] || fail "the run ended with status $status, not 1"
    grep -q 'problem: no button called "nowhere"' "$output" || fail "the unplayable step is not named"
    grep -q '^done: 3 steps; 0 problems since the relaunch, 1 before it$' "$output" ||
        fail "the run did not play on to its end"
    ;;
untrusted)
    run --container "$container" --script /dev/null --ad-server https://127.0.0.1:9 --trust-cert "$container/missing.pem"
    [ "$status" -eq 0 ] || fail "the run ended with status $status, not 0"
    grep -q "certificates of .*/missing.pem are not trusted" "$output" || fail "the unreadable certificate file is not named"
    ;;
*)
    fail "no such check"
    ;;
esac
