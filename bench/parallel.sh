#!/usr/bin/env bash
# The pipeline over a regular file against itself on one worker, the
# sequential path and cat, in one run: medians of whole-process times, with
# the CPUs each command may use (taskset), into /dev/null and into a regular
# file; then peak memory. It measures; it never fails on a time.
#   bench/parallel.sh [BUILD_DIR [ROUNDS]]     (BIG=1 adds the 4 GB memory run)
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
data="$build/bench-data-parallel"
censor="$build/censor"
pipeline="$build/censor_pipeline"
mkdir -p "$data"
gen() {  # file workload bytes
  [ -s "$data/$1" ] || "$build/censor_bench" --generate "$2" "$3" >"$data/$1"
}
gen english english 1000000000
gen groups groups 100000000
gen deep-2e8 deep-2e8 400000000
printf '1\nab\nxaby\n' >"$data/small"
cpus_all=$(nproc)

# The median of `rounds` wall-clock times of a command line run by sh.
median() {
  local times=() start end
  for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    sh -c "$1" >/dev/null
    end=$(date +%s%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() {  # label command
  local t
  t=$(median "$2")
  printf '%-58s %7.3f s\n' "$1" "$t" >&2
  echo "$t"
}

echo "censor pipeline benchmark, $(date +%F), $(nproc) CPUs here, medians of $rounds rounds" >&2
in="$data/english" out="$data/out"
echo "== 1 GB English under 'the' from a file" >&2
p8=$(row "censor, taskset -c 0-7, > /dev/null" "taskset -c 0-7 $censor <$in >/dev/null")
one8=$(row "pipeline forced to 1 worker, taskset -c 0-7, > /dev/null" "taskset -c 0-7 $pipeline 1 <$in >/dev/null")
seq1=$(row "censor, taskset -c 0 (sequential), > /dev/null" "taskset -c 0 $censor <$in >/dev/null")
pall=$(row "censor, all $cpus_all CPUs, > /dev/null" "$censor <$in >/dev/null")
cat8=$(row "cat, > /dev/null" "cat <$in >/dev/null")
pf=$(row "censor, taskset -c 0-7, > file" "rm -f $out; taskset -c 0-7 $censor <$in >$out")
catf=$(row "cat, > file" "rm -f $out; cat <$in >$out")
echo "   8 CPUs: $(ratio "$one8" "$p8") x faster than 1 worker; $(ratio "$p8" "$cat8") x cat into /dev/null; $(ratio "$pf" "$catf") x cat into a file" >&2
echo "   all CPUs: $(ratio "$one8" "$pall") x faster than 1 worker; on 1 CPU the command takes the sequential path" >&2
echo "== 10^6 small groups from a file" >&2
in="$data/groups"
g8=$(row "censor, taskset -c 0-7, > /dev/null" "taskset -c 0-7 $censor <$in >/dev/null")
g1=$(row "pipeline forced to 1 worker, taskset -c 0-7" "taskset -c 0-7 $pipeline 1 <$in >/dev/null")
gs=$(row "censor, taskset -c 0 (sequential)" "taskset -c 0 $censor <$in >/dev/null")
echo "   8 CPUs: $(ratio "$g1" "$g8") x faster than 1 worker, $(ratio "$gs" "$g8") x faster than sequential" >&2
echo "== small input (a few bytes; no threads are started)" >&2
row "censor, all CPUs" "for i in \$(seq 100); do $censor <$data/small >/dev/null; done" >/dev/null
row "censor, taskset -c 0" "for i in \$(seq 100); do taskset -c 0 $censor <$data/small >/dev/null; done" >/dev/null
echo "== peak memory (maximum resident set)" >&2
rss() { { /usr/bin/time -f %M sh -c "$1" >/dev/null; } 2>&1 | tail -n 1; }
echo "   1 GB English, all CPUs: $(rss "exec $censor <$data/english >/dev/null") KiB" >&2
echo "   2*10^8 pending segments in one line, all CPUs: $(rss "exec $censor <$data/deep-2e8 >/dev/null") KiB; on one CPU: $(rss "exec taskset -c 0 $censor <$data/deep-2e8 >/dev/null") KiB" >&2
if [ "${BIG:-0}" = 1 ]; then
  gen english-4g english 4000000000
  echo "   4 GB English, all CPUs: $(rss "exec $censor <$data/english-4g >/dev/null") KiB" >&2
fi
rm -f "$out"
