#!/bin/sh
# scripts/fuzz.sh [SECONDS] [TARGET...]
# Runs fuzz targets of the fuzz build (build/fuzz, or OMBRELO_FUZZ_BUILD) for SECONDS each
# (default OMBRELO_FUZZ_SECONDS, else 20; 0 means no fuzzing), all at once, on a scratch copy of
# each corpus, from the seed OMBRELO_FUZZ_SEED (default 1), which the log names so that a run
# can be repeated. Fails if any target finds a crash, a leak, a difference from its oracle, a
# hang (2 s) or an input that needs more than 2 GiB. What it finds is left in
# <build>/findings/<target>/. TARGET is one of mesh, ply, obj, hypotheses, heat_map,
# candidates, verdict.
set -eu
cd "$(dirname "$0")/.."
seconds="${OMBRELO_FUZZ_SECONDS:-20}"
case "${1:-}" in
    '' | *[!0-9]*) ;;
    *) seconds="$1"; shift ;;
esac
seed="${OMBRELO_FUZZ_SEED:-1}"
build="${OMBRELO_FUZZ_BUILD:-build/fuzz}"
targets="${*:-mesh ply obj hypotheses heat_map candidates verdict}"
if [ "$seconds" -eq 0 ]; then
    echo "fuzzing skipped: OMBRELO_FUZZ_SECONDS is 0"
    exit 0
fi
out="$build/findings"
pids=""
for t in $targets; do
    mkdir -p "$out/$t/corpus"
    dict=""
    [ -f "fuzz/$t.dict" ] && dict="-dict=fuzz/$t.dict"
    echo "fuzz_$t: seed $seed, $seconds seconds"
    "$build/fuzz/fuzz_$t" -seed="$seed" -max_total_time="$seconds" -timeout=2 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/$t/" $dict \
        "$out/$t/corpus" "fuzz/corpus/$t" >"$out/$t/log.txt" 2>&1 &
    pids="$pids $!"
done
status=0
set -- $targets
for pid in $pids; do
    if wait "$pid"; then result=ok; else result=FAILED; status=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$1/log.txt")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$1/log.txt")
    echo "fuzz_$1: $result, seed $seed, ${runs:-?} runs, ${rate:-?} per second"
    [ "$result" = ok ] || tail -n 40 "$out/$1/log.txt"
    shift
done
exit $status
