#!/bin/bash
# Builds the fuzz targets with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/
# (CI builds the same targets with the regular compiler and replays their seed corpora instead; see
# tests/fuzz/CMakeLists.txt). Needs a clang whose C++ front end compiles libstdc++ 12's <expected>
# (clang 16 or later; Debian 12: apt-get install -y clang-19 libclang-rt-19-dev) and the program's
# build dependencies. Run, for instance:
#   build-fuzz/tests/fuzz/control_msg_fuzz -max_total_time=300 -dict=tests/fuzz/control_msg.dict \
#       build-fuzz/corpus-control tests/fuzz/corpus/control_msg
# Without such a clang, the regular build's <name>_replay binaries run a blind local search:
#   build/tests/fuzz/control_msg_replay --mutate=1000000 --seed=1 tests/fuzz/corpus/control_msg
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-fuzz}
if [[ -z ${CXX:-} ]]; then
    CXX=$(compgen -c clang++- | sort -t- -k2 -n | tail -n 1)
    CXX=${CXX:-clang++}
fi
if ! command -v "$CXX" >/dev/null; then
    echo "no clang++ found; set CXX to a clang 16 or later" >&2
    exit 1
fi
if ! printf '#include <expected>\nstd::expected<void, int> probe;\nint main() {}\n' |
        "$CXX" -std=c++2b -x c++ -fsyntax-only - 2>/dev/null; then
    echo "$CXX cannot compile libstdc++'s <expected>; set CXX to a clang 16 or later" >&2
    exit 1
fi
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CXX" \
    -DVELACAST_TESTS=OFF -DVELACAST_BENCH=OFF -DVELACAST_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS=$sanitizers" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
cmake --build "$out" --target velacast_fuzz_targets -j "${JOBS:-4}"
echo "built the fuzz targets in $out/tests/fuzz"
