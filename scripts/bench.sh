#!/usr/bin/env bash
# Builds and runs the benchmarks and prints the table: scripts/bench.py does it, as root (this
# re-runs itself through sudo). BENCHMARKS.md explains the table; bench.py's head says how it runs.
#
#   scripts/bench.sh                              all of them
#   BENCH_ONLY="flood crash" scripts/bench.sh     some of them (scripts/bench.py --list names them)
#   BENCH_RUNS=5, BENCH_QUICK=1, BENCH_LOCK_WAIT=1800   more runs, small sizes, lock wait (s)
#   BENCH_SOUND_PARTS="latency program-ends"          the sound scenario's parts (sound.py)
set -euo pipefail

main() {
    if [[ $EUID -ne 0 ]]; then
        exec sudo --preserve-env=VORLEN_TEST_DB_CONF,BENCH_RUNS,BENCH_ONLY,BENCH_QUICK,BENCH_LOCK_WAIT,BENCH_SOUND_PARTS \
            bash "$0" "$@"
    fi
    exec python3 "$(dirname "${BASH_SOURCE[0]}")/bench.py" "$@"
}

main "$@"
