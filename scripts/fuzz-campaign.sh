#!/usr/bin/env bash
# A long, resumable run of one libFuzzer target, beyond CI's bounded one, in the background:
#   scripts/fuzz-campaign.sh <name> <workers> <total-inputs> [campaign-dir]
# e.g. nohup scripts/fuzz-campaign.sh vst3_chunk 6 10000000 &
# Needs the fuzzer built (scripts/test.sh's fuzzer stage, into build-fuzz). Each worker runs
# batches of 100,000 inputs (ZEL_FUZZ_BATCH sets another size, e.g. for a last short round) on a
# shared corpus; every batch that ends clean appends
# "<key> <inputs> ok <time> <worker>" to <campaign-dir>/log, and a failing one "FAIL" (the
# reproducer goes to <campaign-dir>/artifacts and the worker stops). The key names the
# committed sources the binary is built from, so a run resumes the count only on the same
# code, and the binary is copied per key so a rebuild never changes a running campaign.
# Campaigns started side by side on one folder share its count and corpus.
# Per-input leak checks are off (they re-run inputs and scan the whole heap, three times the
# cost); each batch still ends with LeakSanitizer's check of the whole process. Touch
# <campaign-dir>/STOP to end after the running batches.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
name=$1; workers=$2; target=$3
dir="${4:-$here/build-fuzz/campaign-$name}"
batch=${ZEL_FUZZ_BATCH:-100000}
cd "$here"
key=$(git rev-parse HEAD:processor HEAD:model HEAD:dsp HEAD:cmake HEAD:plugin \
        "HEAD:tests/fuzz/${name}_fuzzer.cpp" HEAD:CMakeLists.txt | sha1sum | cut -c1-12)
if [ -n "$(git status --porcelain -- processor model dsp cmake plugin CMakeLists.txt "tests/fuzz/${name}_fuzzer.cpp")" ]; then
  echo "uncommitted changes to the fuzzed sources: commit, rebuild, then start" >&2
  exit 2
fi
bin="$dir/${name}_fuzzer-$key"
mkdir -p "$dir/corpus" "$dir/artifacts"
[ -x "$bin" ] || cp "build-fuzz/tests/fuzz/${name}_fuzzer" "$bin"
cp -n "tests/fuzz/corpus/$name/"* "$dir/corpus/" 2>/dev/null
dict=()
[ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
# Every batch starts by running the whole corpus: keep it to the inputs that add coverage.
if [ "$(ls "$dir/corpus" | wc -l)" -gt 2000 ] && [ ! -f "$dir/STOP" ]; then
  rm -rf "$dir/corpus.merged" && mkdir "$dir/corpus.merged"
  if "$bin" -merge=1 -detect_leaks=0 -timeout=10 -rss_limit_mb=2048 "$dir/corpus.merged" "$dir/corpus" > "$dir/merge.out" 2>&1; then
    rm -rf "$dir/corpus" && mv "$dir/corpus.merged" "$dir/corpus"
  fi
fi
echo "$(date -u +%FT%TZ) start key=$key workers=$workers target=$target head=$(git rev-parse --short HEAD)" >> "$dir/events"
total() { awk -v k="$key" '$1==k && $3=="ok" {s+=$2} END {print s+0}' "$dir/log" 2>/dev/null || echo 0; }
worker() {
  local w=$1 out="$dir/w$1-$$.out"
  while [ "$(total)" -lt "$target" ] && [ ! -f "$dir/STOP" ]; do
    "$bin" -runs="$batch" -detect_leaks=0 -timeout=10 -rss_limit_mb=2048 "${dict[@]}" \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" > "$out" 2>&1
    local rc=$? runs
    runs=$(grep -o 'Done [0-9]* runs' "$out" | awk '{print $2}')
    if [ $rc -eq 0 ] && [ -n "$runs" ]; then
      echo "$key $runs ok $(date -u +%FT%TZ) w$w" >> "$dir/log"
    else
      echo "$key 0 FAIL $(date -u +%FT%TZ) w$w rc=$rc" >> "$dir/log"
      cp "$out" "$dir/fail-$(date +%s)-w$w.out"
      return
    fi
  done
}
for w in $(seq 1 "$workers"); do worker "$w" & done
wait
echo "$(date -u +%FT%TZ) end key=$key total=$(total)" >> "$dir/events"
