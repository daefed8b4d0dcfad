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
# from 27630), PELLIX_BENCH_FILTER (a Google Benchmark filter regex), ZYN_POLL_US
# (the poll budget of this process and of the agents that poll; unset: the
# default).
#
# The agents: 0 the one of socket mode, polling off (ZYN_POLL_US=0 in its own
# environment); 1 the simulated agent answering nothing (memory); 2 the
# simulated agent polling; 3 the simulated agent answering after 1 ms; 4 and 5
# the simulated agent under taskset -c 0, polling and not, for the pinned run;
# 6 as 0, for the access method's client.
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
hold_pid=""
polling_pid=""
slow_pid=""
vorn_pid=""
pinned_pids=()
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
cleanup() {
  for p in "${pinned_pids[@]}" "$vorn_pid" "$slow_pid" "$polling_pid" "$hold_pid" "$agent_pid"; do
    if [ -n "$p" ]; then stop "$p"; fi
  done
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
# Starts an agent in the background on socket NAME of the socket directory, its
# output in LOG.log; sets started_pid, or clears it and sets start_why when the
# agent did not get ready within 10 s.
start_agent() {  # name log command...
  local name=$1 log=$2 ready=""
  shift 2
  mkfifo "$work/$log.ready"
  "$@" --socket-dir "$sockdir" --socket "$name" --ready-fd 3 3>"$work/$log.ready" >"$work/$log.log" 2>&1 &
  started_pid=$!
  read -r -t 10 ready <"$work/$log.ready" || true
  [ "$ready" = ready ] && return 0
  start_why=$(tail -n 3 "$work/$log.log" | tr '\n' ' ')
  kill "$started_pid" 2>/dev/null || true
  started_pid=""
  return 1
}

if [ ${#agent_cmd[@]} -gt 0 ]; then
  sockdir="$work/sockets"
  mkdir -m 0700 "$sockdir"
  export ZYN_SOCKET_DIR="$sockdir"
  export MDIOAGENTSOCKNAME=benchmdio
  export ZYN_SYSNAME=bench
  say "starting the agent (${agent_cmd[*]}, socket $sockdir/$MDIOAGENTSOCKNAME, polling off)"
  if start_agent "$MDIOAGENTSOCKNAME" agent env ZYN_POLL_US=0 ZYN_TRACE=MdioSimAgent=1 "${agent_cmd[@]}"; then
    agent_pid=$started_pid
    export PELLIX_BENCH_AGENT="${agent_cmd[*]}"
    export PELLIX_BENCH_AGENT_PID="$agent_pid"
  else
    skips+=("socket mode: the agent (${agent_cmd[*]}) did not get ready: $start_why")
  fi
  # The same agent again, as agent 6, for the access method's own client (which dies with its
  # connection, unlike the client of the other socket benchmarks).
  if start_agent "${MDIOAGENTSOCKNAME}6" vorn-agent env ZYN_POLL_US=0 ZYN_TRACE=MdioSimAgent=1 "${agent_cmd[@]}"; then
    vorn_pid=$started_pid
    export PELLIX_BENCH_VORN_AGENT_PID="$vorn_pid"
  else
    skips+=("serial access-method read: the agent (${agent_cmd[*]}) did not get ready: $start_why")
  fi
  # The simulated agent as agent 1, answering nothing: the memory of outstanding
  # requests in socket mode.
  if [ -z "$agent_bin" ]; then
    skips+=("socket memory: needs the simulated agent (pellix-sim-agent --never-answer)")
  elif start_agent "${MDIOAGENTSOCKNAME}1" hold-agent "$agent_bin" --never-answer; then
    hold_pid=$started_pid
    export PELLIX_BENCH_HOLD_AGENT_PID="$hold_pid"
  else
    skips+=("socket memory: the agent that never answers did not get ready: $start_why")
  fi
  # The simulated agent polling at the budget of the environment (unset: the
  # default), and one answering after 1 ms.
  if [ -z "$agent_bin" ]; then
    skips+=("polling: the round trips with a polling or slow agent need the simulated agent")
  else
    if start_agent "${MDIOAGENTSOCKNAME}2" polling-agent env ZYN_TRACE=MdioSimAgent=1 "$agent_bin"; then
      polling_pid=$started_pid
      export PELLIX_BENCH_POLLING_AGENT_PID="$polling_pid"
    else
      skips+=("polling: the polling agent did not get ready: $start_why")
    fi
    if start_agent "${MDIOAGENTSOCKNAME}3" slow-agent env ZYN_TRACE=MdioSimAgent=1 "$agent_bin" --delay 0.001; then
      slow_pid=$started_pid
      export PELLIX_BENCH_SLOW_AGENT_PID="$slow_pid"
    else
      skips+=("polling: the slow agent did not get ready: $start_why")
    fi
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
# The pinned round trips run apart, under taskset -c 0 (below).
filter=(--benchmark_filter=-Library/PinnedRoundTrip)
if [ -n "${PELLIX_BENCH_FILTER:-}" ]; then filter=(--benchmark_filter="$PELLIX_BENCH_FILTER"); fi
# The repetitions of all benchmarks run interleaved in a random order, so that a
# library side and its baseline see the same moments of a shared machine.
"$bench" --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" --benchmark_color=false \
  --benchmark_enable_random_interleaving=true "${filter[@]}" | tee "$work/bench.out"

# ---- pinned: both processes on CPU 0 -------------------------------------------------
# The poll counts of an agent, from the line it traces when it stops.
agent_polls() { sed -n 's/.*tracePollCounts: polls \([0-9]*\) .*/\1/p' "$work/$1.log" | tail -n 1; }
lines=()
: >"$work/bench-pinned.out"
if [ -z "$agent_bin" ] || [ -z "$agent_pid" ] || ! command -v taskset >/dev/null; then
  skips+=("pinned: needs the simulated agent, socket mode and taskset")
elif start_agent "${MDIOAGENTSOCKNAME}4" pinned-agent env ZYN_TRACE=MdioSimAgent=1 taskset -c 0 "$agent_bin" &&
  pinned_pids+=("$started_pid") &&
  start_agent "${MDIOAGENTSOCKNAME}5" pinned-off-agent env ZYN_POLL_US=0 ZYN_TRACE=MdioSimAgent=1 taskset -c 0 "$agent_bin"; then
  pinned_pids+=("$started_pid")
  say "pellix-bench, pinned round trips (taskset -c 0)"
  PELLIX_BENCH_PINNED_AGENT_PID=${pinned_pids[0]} PELLIX_BENCH_PINNED_OFF_AGENT_PID=${pinned_pids[1]} \
    taskset -c 0 "$bench" --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" --benchmark_color=false \
    --benchmark_enable_random_interleaving=true --benchmark_filter=Library/PinnedRoundTrip | tee "$work/bench-pinned.out"
  for p in "${pinned_pids[@]}"; do stop "$p"; done
  pinned_pids=()
  n=$(agent_polls pinned-agent)
  lines+=("$(awk -v n="${n:-unknown}" 'BEGIN {
    v = (n == "0") ? "met" : "missed"; printf "RATIO pinned_agent_polls_started %s <= 0 %s (the simulated agent under taskset -c 0, polling at its default budget)", n, v }')")
else
  skips+=("pinned: a pinned agent did not get ready: $start_why")
fi

# ---- local mode: instructions per transaction -----------------------------------------
# Per transaction: the difference of two callgrind totals (the same warm-up and
# the same requests left unanswered) over the difference of their counts.
declare -A per_tx
count_tx() {  # mode unanswered small large
  local mode=$1 held=$2 small=$3 large=$4 totals=() n out
  for n in $small $large; do
    out="$work/callgrind.$mode.$held.$n"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$local_bin" run "$mode" "$n" "$held" >"$work/cg.$mode.$held.$n.log" 2>&1 ||
      { cat "$work/cg.$mode.$held.$n.log"; exit 1; }
    totals+=("$(awk '/^(summary|totals):/ {print $2; exit}' "$out")")
  done
  per_tx[$mode.$held]=$(awk -v a="${totals[0]}" -v b="${totals[1]}" -v n=$((large - small)) 'BEGIN {printf "%.1f", (b - a) / n}')
  lines+=("FIGURE local_mode_instructions_per_tx/$mode/unanswered$held ${per_tx[$mode.$held]} instructions")
}
if command -v valgrind >/dev/null; then
  say "local mode under callgrind"
  count_tx pellix 0 2000 12000
  count_tx flat 0 2000 12000
  count_tx hand 0 2000 12000
  count_tx pellix 4096 1000 5000
  count_tx pellix 65000 1000 5000
  count_tx flat 65000 1000 5000
  lines+=("$(awk -v l="${per_tx[pellix.0]}" -v h="${per_tx[flat.0]}" 'BEGIN {
    r = l / h; v = (r <= 2.5) ? "met" : sprintf("missed: %.3fx the target (%.1f%% over)", r / 2.5, (r / 2.5 - 1) * 100);
    printf "RATIO local_mode_instructions_vs_flat_hand_path %.3f <= 2.500 %s (callgrind, doNewRequest to callback and removal)", r, v }')")
  lines+=("$(awk -v a="${per_tx[pellix.0]}" -v b="${per_tx[pellix.4096]}" -v c="${per_tx[pellix.65000]}" 'BEGIN {
    lo = a; hi = a; if (b < lo) lo = b; if (c < lo) lo = c; if (b > hi) hi = b; if (c > hi) hi = c;
    r = hi / lo; v = (r <= 1.3) ? "met" : sprintf("missed: %.3fx the target (%.1f%% over)", r / 1.3, (r / 1.3 - 1) * 100);
    printf "RATIO local_mode_cost_spread_0_4096_65000_unanswered %.3f <= 1.300 %s (highest over lowest instructions per transaction)", r, v }')")
  lines+=("$(awk -v l="${per_tx[pellix.0]}" -v h="${per_tx[hand.0]}" 'BEGIN {
    printf "FIGURE local_mode_instructions_vs_std_map_hand_path %.3f ratio", l / h }')")
else
  skips+=("local mode: valgrind is not installed")
fi

# ---- memory per outstanding request -----------------------------------------------------
# The slope (marginal bytes per outstanding request) and the fixed cost.
mem_field() { sed -n "s/.*$1=\([-0-9.]*\).*/\1/p" <<<"$2"; }
say "memory per outstanding request"
for mode in pellix flat hand; do
  m=$("$local_bin" memory "$mode")
  echo "$m"
  lines+=("FIGURE memory_marginal_per_request/local/$mode $(mem_field bytes_per_request "$m") bytes")
  lines+=("FIGURE memory_fixed/local/$mode $(mem_field fixed_bytes "$m") bytes")
done
if [ -n "$hold_pid" ]; then
  if m=$("$local_bin" memory-socket); then
    echo "$m"
    client_line=$(grep 'side=client' <<<"$m")
    agent_line=$(grep 'side=agent' <<<"$m")
    fixed_line=$(grep 'fixed_per_client' <<<"$m")
    bytes=$(mem_field bytes_per_request "$client_line")
    lines+=("FIGURE memory_marginal_per_request/socket/agent $(mem_field bytes_per_request "$agent_line") bytes")
    lines+=("FIGURE memory_fixed_per_client/socket/client $(mem_field client "$fixed_line") bytes")
    lines+=("FIGURE memory_fixed_per_client/socket/agent $(mem_field agent "$fixed_line") bytes")
    lines+=("$(awk -v b="$bytes" 'BEGIN {
      v = (b <= 160) ? "met" : sprintf("missed: %.3fx the target (%.1f%% over)", b / 160, (b / 160 - 1) * 100);
      printf "RATIO memory_marginal_per_outstanding_request_bytes %.1f <= 160 %s (socket mode, client, 16384 to 65000 outstanding, callback included)", b, v }')")
  else
    skips+=("socket memory: pellix-bench-local memory-socket failed")
  fi
fi

# ---- profile ---------------------------------------------------------------------------------
if [ "$profile" = 1 ]; then
  say "profile of local mode"
  if command -v perf >/dev/null && perf record -q -o "$work/perf.data" -g -- "$local_bin" run pellix 500000 >/dev/null 2>&1; then
    perf report -i "$work/perf.data" --no-children --stdio --percent-limit 2 2>/dev/null | grep -v '^$' | head -n 60
  elif command -v callgrind_annotate >/dev/null && [ -f "$work/callgrind.pellix.0.12000" ]; then
    callgrind_annotate "$work/callgrind.pellix.0.12000" 2>/dev/null | head -n 40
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
# The polls of the agents that poll, counted when they stop.
for a in polling:polling_pid slow:slow_pid; do
  name=${a%%:*} var=${a#*:}
  if [ -n "${!var}" ]; then
    stop "${!var}"
    printf -v "$var" ''
    lines+=("FIGURE agent_polls_started/$name $(agent_polls "$name-agent") polls")
  fi
done
say "summary: ratios, figures, what did not run"
{
  grep -E '^(RATIO|FIGURE|SKIP) ' "$work/bench.out" || true
  grep -Ei '^(RATIO|FIGURE|SKIP) [a-z_/]*pinned' "$work/bench-pinned.out" || true
  for l in "${lines[@]}"; do echo "$l"; done
  for s in "${skips[@]}"; do echo "SKIP $s"; done
} >"$work/summary"
for tag in RATIO FIGURE SKIP; do grep "^$tag " "$work/summary" || true; done
