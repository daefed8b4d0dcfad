#!/usr/bin/env bash
# The benchmarks, in one command: installs the bench-only packages (as root),
# builds the bench targets in Release into build-bench/, starts a private Redis
# server and the simulated agent, runs every library side next to its baseline,
# counts local mode under callgrind, measures memory per outstanding request,
# stops what it started and prints the ratios, then the figures.
#
#   bench/run.sh                 everything
#   bench/run.sh --quick         shorter Google Benchmark runs (one repetition)
#   bench/run.sh --profile       also a perf profile of the pipelined socket run
#                                and of local mode (callgrind when perf is missing)
#
# Environment: PELLIX_AGENT (the agent of socket mode, default the simulated
# agent; docs/usage.md), PELLIX_BENCH_REDIS_PORT (default: the first free port
# from 27630), PELLIX_BENCH_FILTER (a Google Benchmark filter regex).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-bench"

quick=0
profile=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    --profile) profile=1 ;;
    *) echo "usage: bench/run.sh [--quick] [--profile]" >&2; exit 2 ;;
  esac
done

say() { printf '== %s\n' "$*"; }

# ---- packages ------------------------------------------------------------------
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  say "installing the bench packages"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends \
    build-essential cmake ninja-build libbenchmark-dev \
    libprotobuf-dev protobuf-compiler redis-server libhiredis-dev valgrind >/dev/null
else
  say "not root: using the packages already installed"
fi

# ---- build ---------------------------------------------------------------------------
say "building the bench targets (Release, $build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLIX_BENCH=ON >"$build.cmake.log" 2>&1 ||
  { cat "$build.cmake.log"; exit 1; }
grep '^-- bench:' "$build.cmake.log" || true
targets=(pellix-bench pellix-bench-local)
agent_target=0
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^pellix-sim-agent:'; then
  targets+=(pellix-sim-agent)
  agent_target=1
fi
ninja -C "$build" "${targets[@]}"
bench="$build/bench/pellix-bench"
local_bin="$build/bench/pellix-bench-local"
agent_bin=$(find "$build" -type f -name pellix-sim-agent -perm -u+x 2>/dev/null | head -n 1)

# ---- services -----------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/pellix-bench.XXXXXX")
redis_pid=""
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; fi
  if [ -n "$redis_pid" ]; then kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
skips=()

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if command -v redis-server >/dev/null; then
  port="${PELLIX_BENCH_REDIS_PORT:-}"
  if [ -z "$port" ]; then
    for p in $(seq 27630 27730); do
      if port_free "$p"; then port=$p; break; fi
    done
  fi
  say "starting redis-server on 127.0.0.1:$port (no persistence)"
  redis-server --bind 127.0.0.1 --port "$port" --save '' --appendonly no --dir "$work" \
    --logfile "$work/redis.log" --daemonize no --protected-mode yes &
  redis_pid=$!
  for _ in $(seq 1 100); do
    if ! port_free "$port"; then break; fi
    sleep 0.05
  done
  if port_free "$port"; then
    skips+=("redis: redis-server did not come up on port $port (see its log)")
    kill "$redis_pid" 2>/dev/null || true
    redis_pid=""
  else
    export PELLIX_BENCH_REDIS_PORT="$port"
  fi
else
  skips+=("redis: redis-server is not installed")
fi

# The agent: the command that PELLIX_AGENT names (its words split at blanks),
# else the simulated agent of this build.
agent_cmd=()
if [ -n "${PELLIX_AGENT:-}" ]; then
  read -r -a agent_cmd <<<"$PELLIX_AGENT"
elif [ -n "$agent_bin" ]; then
  agent_cmd=("$agent_bin")
fi
if [ ${#agent_cmd[@]} -gt 0 ]; then
  sockdir="$work/sockets"
  mkdir -m 0700 "$sockdir"
  export ZYN_SOCKET_DIR="$sockdir"
  export MDIOAGENTSOCKNAME=benchmdio
  export ZYN_SYSNAME=bench
  say "starting the agent (${agent_cmd[*]}, socket $sockdir/$MDIOAGENTSOCKNAME)"
  mkfifo "$work/ready"
  "${agent_cmd[@]}" --socket-dir "$sockdir" --socket "$MDIOAGENTSOCKNAME" --ready-fd 3 \
    3>"$work/ready" >"$work/agent.log" 2>&1 &
  agent_pid=$!
  ready=""
  read -r -t 10 ready <"$work/ready" || true
  if [ "$ready" = ready ]; then
    export PELLIX_BENCH_AGENT="${agent_cmd[*]}"
    export PELLIX_BENCH_AGENT_PID="$agent_pid"
  else
    skips+=("socket mode: the agent (${agent_cmd[*]}) did not get ready: $(tail -n 3 "$work/agent.log" | tr '\n' ' ')")
    kill "$agent_pid" 2>/dev/null || true
    agent_pid=""
  fi
else
  if [ "$agent_target" = 0 ]; then
    skips+=("socket mode: the simulated agent (pellix-sim-agent) is not part of the build yet")
  else
    skips+=("socket mode: pellix-sim-agent was not built")
  fi
fi

# ---- Google Benchmark side by side ---------------------------------------------------
reps=3
min_time=0.5
if [ "$quick" = 1 ]; then reps=1; min_time=0.1; fi
say "pellix-bench (repetitions $reps)"
filter=()
if [ -n "${PELLIX_BENCH_FILTER:-}" ]; then filter=(--benchmark_filter="$PELLIX_BENCH_FILTER"); fi
"$bench" --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" --benchmark_color=false \
  "${filter[@]}" | tee "$work/bench.out"

# ---- local mode: instructions per transaction -----------------------------------------
lines=()
if command -v valgrind >/dev/null; then
  say "local mode under callgrind"
  small=2000
  large=12000
  declare -A per_tx
  for mode in pellix hand; do
    totals=()
    for n in $small $large; do
      out="$work/callgrind.$mode.$n"
      valgrind --tool=callgrind --callgrind-out-file="$out" "$local_bin" run "$mode" "$n" >"$work/cg.$mode.$n.log" 2>&1 ||
        { cat "$work/cg.$mode.$n.log"; exit 1; }
      totals+=("$(awk '/^(summary|totals):/ {print $2; exit}' "$out")")
    done
    per_tx[$mode]=$(awk -v a="${totals[0]}" -v b="${totals[1]}" -v n=$((large - small)) 'BEGIN {printf "%.1f", (b - a) / n}')
    lines+=("FIGURE local_mode_instructions_per_tx/$mode ${per_tx[$mode]} instructions")
  done
  lines+=("$(awk -v l="${per_tx[pellix]}" -v h="${per_tx[hand]}" 'BEGIN {
    r = l / h; v = (r <= 2) ? "met" : sprintf("missed: %.3fx the target (%.1f%% over)", r / 2, (r / 2 - 1) * 100);
    printf "RATIO local_mode_instructions_vs_hand_written %.3f <= 2.000 %s (callgrind, doNewRequest to callback and removal)", r, v }')")
else
  skips+=("local mode: valgrind is not installed")
fi

# ---- memory per outstanding request -----------------------------------------------------
say "memory per outstanding request"
for mode in pellix hand; do
  m=$("$local_bin" memory "$mode")
  echo "$m"
  bytes=$(sed -n 's/.*bytes_per_request=\([0-9.]*\).*/\1/p' <<<"$m")
  lines+=("FIGURE memory_per_outstanding_request/$mode $bytes bytes")
  if [ "$mode" = pellix ]; then
    lines+=("$(awk -v b="$bytes" 'BEGIN {
      v = (b <= 256) ? "met" : sprintf("missed: %.3fx the target (%.1f%% over)", b / 256, (b / 256 - 1) * 100);
      printf "RATIO memory_per_outstanding_request_bytes %.1f <= 256 %s (65536 outstanding, callback included, local mode)", b, v }')")
  fi
done

# ---- profile ---------------------------------------------------------------------------------
if [ "$profile" = 1 ]; then
  say "profile of local mode"
  if command -v perf >/dev/null && perf record -q -o "$work/perf.data" -g -- "$local_bin" run pellix 500000 >/dev/null 2>&1; then
    perf report -i "$work/perf.data" --no-children --stdio --percent-limit 2 2>/dev/null | grep -v '^$' | head -n 60
  elif command -v callgrind_annotate >/dev/null && [ -f "$work/callgrind.pellix.$large" ]; then
    callgrind_annotate "$work/callgrind.pellix.$large" 2>/dev/null | head -n 40
  fi
  if [ -n "$agent_pid" ] && command -v perf >/dev/null; then
    say "profile of the pipelined socket run (this process and the agent)"
    perf record -q -o "$work/perf-socket.data" -g -p "$agent_pid" -- sleep 4 >/dev/null 2>&1 &
    rec=$!
    "$bench" --benchmark_filter='Library/SocketPipelined/w1024' --benchmark_min_time=3 >/dev/null 2>&1 &
    run=$!
    wait "$run" || true
    wait "$rec" || true
    perf report -i "$work/perf-socket.data" --no-children --stdio --percent-limit 2 2>/dev/null | grep -v '^$' | head -n 40
  fi
fi

# ---- summary -------------------------------------------------------------------------------------
say "summary: ratios, figures, what did not run"
{
  grep -E '^(RATIO|FIGURE|SKIP) ' "$work/bench.out" || true
  for l in "${lines[@]}"; do echo "$l"; done
  for s in "${skips[@]}"; do echo "SKIP $s"; done
} >"$work/summary"
for tag in RATIO FIGURE SKIP; do grep "^$tag " "$work/summary" || true; done
