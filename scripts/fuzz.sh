#!/bin/sh
# Runs every fuzz target of build/fuzz for SECONDS (default 20) each, all at once, on a scratch
# copy of its corpus; fails if any target finds a crash, a leak, a hang (2 s) or an input that
# needs more than 2 GiB. What it finds is left in build/fuzz/findings/<target>/.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-20}"
targets="mesh ply obj hypotheses heat_map candidates"
out=build/fuzz/findings
mkdir -p "$out"
pids=""
for t in $targets; do
    mkdir -p "$out/$t/corpus"
    dict=""
    [ -f "fuzz/$t.dict" ] && dict="-dict=fuzz/$t.dict"
    build/fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/$t/" $dict \
        "$out/$t/corpus" "fuzz/corpus/$t" >"$out/$t/log.txt" 2>&1 &
    pids="$pids $!"
done
status=0
set -- $targets
for pid in $pids; do
    if wait "$pid"; then result=ok; else result=FAILED; status=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$1/log.txt")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$1/log.txt")
    echo "fuzz_$1: $result, ${runs:-?} runs, ${rate:-?} per second"
    [ "$result" = ok ] || tail -n 40 "$out/$1/log.txt"
    shift
done
exit $status
