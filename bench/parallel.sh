#!/usr/bin/env bash
# The pipeline over a regular file against itself on one worker, the
# sequential path and cat, in one run: medians of whole-process times, the
# commands of a section run in turn round after round, with the CPUs each
# command may use (taskset), into /dev/null and into a regular file; then
# peak memory. It measures; it never fails on a time.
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

# One wall-clock time of a command line, in seconds, read off bash's own
# clock around the command run in this shell: starting a shell and two
# processes of date for it had added 3 to 6 milliseconds to every row.
timed() {
  local start end
  start=${EPOCHREALTIME/,/.}  # a decimal point whatever the locale
  eval "$1" >/dev/null
  end=${EPOCHREALTIME/,/.}
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# The rows of a section: labels and command lines. `measure` runs them in
# turn, `rounds` times over, so that the machine's speed, which changes
# within seconds on a shared host, weighs on every row alike; then prints
# each row's median and leaves it in median[i].
labels=() commands=() median=()
row() { labels+=("$1") commands+=("$2"); }
measure() {
  local i r n=${#commands[@]} times=()
  for r in $(seq "$rounds"); do
    for ((i = 0; i < n; i++)); do times[r * n + i]=$(timed "${commands[i]}"); done
  done
  for ((i = 0; i < n; i++)); do
    median[i]=$(for r in $(seq "$rounds"); do echo "${times[r * n + i]}"; done |
      sort -n | sed -n "$(((rounds + 1) / 2))p")
    printf '%-58s %7.3f s\n' "${labels[i]}" "${median[i]}" >&2
  done
  labels=() commands=()
}

echo "censor pipeline benchmark, $(date +%F), $(nproc) CPUs here, medians of $rounds rounds, the rows of a section in turn" >&2
in="$data/english" out="$data/out"
echo "== 1 GB English under 'the' from a file" >&2
row "censor, taskset -c 0-7, > /dev/null" "taskset -c 0-7 $censor <$in >/dev/null"
row "pipeline forced to 1 worker, taskset -c 0-7, > /dev/null" "taskset -c 0-7 $pipeline 1 <$in >/dev/null"
row "censor, taskset -c 0 (sequential), > /dev/null" "taskset -c 0 $censor <$in >/dev/null"
row "censor, all $cpus_all CPUs, > /dev/null" "$censor <$in >/dev/null"
row "cat, > /dev/null" "cat <$in >/dev/null"
measure
p8=${median[0]} one8=${median[1]} pall=${median[3]} cat8=${median[4]}
# Apart: writing the file leaves the kernel writing it back to disk for a
# while after, which would slow the rows above down.
row "censor, taskset -c 0-7, > file" "rm -f $out; taskset -c 0-7 $censor <$in >$out"
row "cat, > file" "rm -f $out; cat <$in >$out"
measure
pf=${median[0]} catf=${median[1]}
echo "   8 CPUs: $(ratio "$one8" "$p8") x faster than 1 worker; $(ratio "$p8" "$cat8") x cat into /dev/null; $(ratio "$pf" "$catf") x cat into a file" >&2
echo "   all CPUs: $(ratio "$one8" "$pall") x faster than 1 worker; on 1 CPU the command takes the sequential path" >&2
echo "== 10^6 small groups from a file" >&2
in="$data/groups"
row "censor, taskset -c 0-7, > /dev/null" "taskset -c 0-7 $censor <$in >/dev/null"
row "pipeline forced to 1 worker, taskset -c 0-7" "taskset -c 0-7 $pipeline 1 <$in >/dev/null"
row "censor, taskset -c 0 (sequential)" "taskset -c 0 $censor <$in >/dev/null"
measure
g8=${median[0]} g1=${median[1]} gs=${median[2]}
echo "   8 CPUs: $(ratio "$g1" "$g8") x faster than 1 worker, $(ratio "$gs" "$g8") x faster than sequential" >&2
echo "== small input (a few bytes; no threads are started)" >&2
row "censor, all CPUs" "for i in \$(seq 100); do $censor <$data/small >/dev/null; done"
row "censor, taskset -c 0" "for i in \$(seq 100); do taskset -c 0 $censor <$data/small >/dev/null; done"
measure
echo "== peak memory (maximum resident set)" >&2
rss() { { /usr/bin/time -f %M sh -c "$1" >/dev/null; } 2>&1 | tail -n 1; }
echo "   1 GB English, all CPUs: $(rss "exec $censor <$data/english >/dev/null") KiB" >&2
echo "   2*10^8 pending segments in one line, all CPUs: $(rss "exec $censor <$data/deep-2e8 >/dev/null") KiB; on one CPU: $(rss "exec taskset -c 0 $censor <$data/deep-2e8 >/dev/null") KiB" >&2
if [ "${BIG:-0}" = 1 ]; then
  gen english-4g english 4000000000
  echo "   4 GB English, all CPUs: $(rss "exec $censor <$data/english-4g >/dev/null") KiB" >&2
fi
rm -f "$out"
