#!/usr/bin/env bash
# Runs every fuzz target of a KESTRA_FUZZ build for a set time, on all cores
# but one, each from a scratch copy of its committed seed corpus, and prints
# what each ran and found against its goal, and while each runs, a line a
# minute of how far it is. Exits 1 on any finding or a goal not reached.
# Run by `make fuzz`.
set -euo pipefail
build=${1:-build-fuzz}
workers=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestra-fuzz.XXXXXX")
ticker=
trap '[ -z "$ticker" ] || kill "$ticker" 2> /dev/null; rm -rf "$scratch"' EXIT

#       target          seeds                           seconds  max_len  goal       counted as
targets=(
  "input_decoder  tests/pc_host/fuzz/input_decoder  600   64  100000000  decoder inputs"
  "number_format  tests/console/fuzz/number_format   40  512   10000000  number-format values"
  "key_script     tests/pc_sim/fuzz/key_script       60  256     100000  scripts and command lines"
  "program_model  tests/lock/fuzz/program_model     600  256    1000000  whole-program streams"
)

total=0
for line in "${targets[@]}"; do
  read -r _ _ seconds _ <<< "$line"
  total=$((total + seconds))
done
failed=0
done_seconds=0
index=0
echo "fuzzing with $workers workers per target: ${#targets[@]} targets, $total s in all (about $(((total + 59) / 60)) minutes)"
for line in "${targets[@]}"; do
  read -r name seeds seconds max_len goal unit <<< "$line"
  index=$((index + 1))
  echo "[$index/${#targets[@]}] $name: $seconds s from $(date +%H:%M:%S)"
  binary=$(realpath "$(find "$build/tests" -name "${name}_fuzzer" -type f | head -1)")
  corpus="$scratch/$name/corpus"
  artifacts="$scratch/$name/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  cp "$seeds"/* "$corpus"/
  # A line a minute while the target runs; its sleep, left behind when the
  # ticker is ended, holds no descriptor of the output.
  (
    exec < /dev/null
    elapsed=0
    while sleep 60 > /dev/null 2>&1; do
      elapsed=$((elapsed + 60))
      [ "$elapsed" -lt "$seconds" ] || break
      echo "  $name: $elapsed of $seconds s; $((done_seconds + elapsed)) of $total s in all"
    done
  ) &
  ticker=$!
  (cd "$scratch/$name" && "$binary" -jobs="$workers" -workers="$workers" \
      -max_total_time="$seconds" -max_len="$max_len" -artifact_prefix="$artifacts" \
      -print_final_stats=1 "$corpus" > run.log 2>&1) || true
  kill "$ticker" 2> /dev/null || true
  wait "$ticker" 2> /dev/null || true
  ticker=
  done_seconds=$((done_seconds + seconds))
  logs=("$scratch/$name"/fuzz-*.log)
  if [ "$name" = number_format ]; then
    executions=$({ grep -h '^number format values compared:' "${logs[@]}" || true; } | awk '{s += $5} END {print s + 0}')
  else
    executions=$({ grep -h '^stat::number_of_executed_units:' "${logs[@]}" || true; } | awk '{s += $2} END {print s + 0}')
  fi
  findings=$(find "$artifacts" -type f | wc -l)
  reports=$({ grep -l -E 'ERROR: (AddressSanitizer|libFuzzer)|runtime error:|^difference:' "${logs[@]}" || true; } | wc -l)
  verdict=met
  if [ "$findings" -ne 0 ] || [ "$reports" -ne 0 ] || [ "$executions" -lt "$goal" ]; then
    verdict=MISSED
    failed=1
  fi
  printf '%s: %s %s in %s s x %s workers (goal >= %s), %s findings, %s sanitizer or difference reports %s\n' \
    "$name" "$executions" "$unit" "$seconds" "$workers" "$goal" "$findings" "$reports" "$verdict"
  for artifact in "$artifacts"*; do
    [ -e "$artifact" ] && echo "  kept: $artifact" && cp "$artifact" "$build/" || true
  done
done
exit $failed
