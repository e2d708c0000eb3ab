#!/bin/sh
# Trains the models of one voice as background chains of one thread each.
# Usage: tools/ampmodels/run_all.sh VOICE DEADLINE   (VOICE 1 or 2; DEADLINE in UTC, e.g. 2026-12-15T23:25)
# Each chain warm-starts one gain step from the one below it, its first step from the committed
# model file. AMP1 runs one chain per channel count; AMP2's crunch steps are the hardest to
# learn, so its steps are split into shorter chains (seven processes) and the lowest steps get
# the most time. Re-running skips finished models and resumes interrupted ones.
# Logs: tools/ampmodels/work/train-AMP<voice>-N<channels>-<chain>.log
set -eu
cd "$(dirname "$0")"
mkdir -p work
voice="$1"
deadline="$2"
export OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

chain() { # channels name gain...
    n="$1" name="$2"
    shift 2
    nohup /usr/bin/python3 train.py --amp "$voice" --channels "$n" --tones --deadline "$deadline" --gains "$@" \
        > "work/train-AMP$voice-N$n-$name.log" 2>&1 &
    echo $! > "work/train-AMP$voice-N$n-$name.pid"
}

all="1.0 1.5 2.0 2.5 3.0 3.5 4.0 4.5 5.0 5.5 6.0 6.5 7.0 7.5 8.0 8.5 9.0 9.5 10.0"
case "$voice" in
1)
    # shellcheck disable=SC2086
    chain 8 all $all
    # shellcheck disable=SC2086
    chain 3 all $all
    ;;
2)
    chain 8 a 1.0 1.5
    chain 8 b 2.0 2.5 3.0
    chain 8 c 3.5 4.0 4.5 5.0 5.5
    chain 8 d 6.0 6.5 7.0 7.5 8.0 8.5 9.0 9.5 10.0
    chain 3 a 1.0 1.5 2.0
    chain 3 b 2.5 3.0 3.5 4.0 4.5
    chain 3 c 5.0 5.5 6.0 6.5 7.0 7.5 8.0 8.5 9.0 9.5 10.0
    ;;
*)
    echo "usage: $0 VOICE DEADLINE" >&2
    exit 2
    ;;
esac
