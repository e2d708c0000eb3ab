#!/bin/sh
# Trains all 38 x 2 models as four background chains of one thread each (AMP1/AMP2 x N8/N3).
# Usage: tools/ampmodels/run_all.sh DEADLINE   (UTC, e.g. 2026-12-15T08:15)
# Re-running skips finished models and resumes interrupted ones. Logs: tools/ampmodels/work/*.log
set -eu
cd "$(dirname "$0")"
mkdir -p work
deadline="$1"
export OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
for amp in 1 2; do
    for n in 8 3; do
        nohup /usr/bin/python3 train.py --amp "$amp" --channels "$n" --deadline "$deadline" \
            > "work/train-AMP$amp-N$n.log" 2>&1 &
        echo $! > "work/train-AMP$amp-N$n.pid"
    done
done
