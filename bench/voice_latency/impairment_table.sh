#!/usr/bin/env bash
# The impairment table of the README: voice_latency under each condition of
# the impairing proxy (20 ms each way plus the condition), one run per seed,
# and one Markdown row per condition with each run's mouth-to-ear median /
# p95 and its share of broken 10 ms windows (load average in brackets).
#
#   bench/voice_latency/impairment_table.sh BUILD_DIR [--opus] [--seeds "1 2 3"]
#                                           [--conditions "delay jitter10 ..."]
#
# Each run's whole output is kept in BUILD_DIR/impairment-runs/.
set -uo pipefail
build="${1:?usage: impairment_table.sh BUILD_DIR [--opus] [--seeds LIST] [--conditions LIST]}"
shift
codec=()
seeds="1 2 3"
conditions="delay jitter10 jitter30 wifi loss5 loss10jitter20 burst5"
while [ $# -gt 0 ]; do
  case "$1" in
    --opus) codec=(--opus) ;;
    --seeds) seeds="$2"; shift ;;
    --conditions) conditions="$2"; shift ;;
    *) echo "impairment_table.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
bench="$build/bench/voice_latency/voice_latency"
[ -x "$bench" ] || { echo "impairment_table.sh: build $bench first" >&2; exit 1; }
logs="$build/impairment-runs"
mkdir -p "$logs"
name="${codec[*]:-pcm}"; name="${name#--}"

echo "| condition | $(for s in $seeds; do printf 'seed %s: median / p95, broken | ' "$s"; done)"
for condition in $conditions; do
  row="| $condition |"
  for seed in $seeds; do
    log="$logs/$name-$condition-$seed.txt"
    load=$(cut -d' ' -f1 /proc/loadavg)
    "$bench" "${codec[@]}" --impair "$condition" --seed "$seed" --tone-seconds 20 --clicks 30 >"$log" 2>&1
    latency=$(grep -m1 "Alice's source -> Bob's sink" "$log" | sed -E 's/.*median +([0-9.]+) ms +p95 +([0-9.]+) ms.*/\1 \/ \2 ms/')
    broken=$(grep -m1 "^Continuity" "$log" | sed -E 's/.*broken windows ([0-9.]+ %).*/\1/')
    row="$row ${latency:-failed}, ${broken:-?} ($load) |"
  done
  echo "$row"
done
