#!/bin/bash
# Builds the libFuzzer targets into build-fuzz/ (not part of CI). Needs a clang whose C++ front end can
# compile libstdc++ 12's <expected> (clang 16 or later; Debian 12: apt-get install -y clang-19 libclang-rt-19-dev).
# Run, for instance: build-fuzz/control_msg_fuzz -max_total_time=300 -dict=tests/fuzz/control_msg.dict build-fuzz/corpus-control tests/fuzz/corpus/control_msg
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-fuzz}
cxx=${CXX:-clang++-19}
flags=(-std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
base=("$root/src/base/json_reader.cpp" "$root/src/base/os_error.cpp" "$root/src/base/text.cpp")
mkdir -p "$out"
"$cxx" "${flags[@]}" -o "$out/control_msg_fuzz" "$root/tests/fuzz/control_msg_fuzz.cpp" \
    "$root/src/session/control_msg_reader.cpp" "$root/src/session/control_encoding.cpp" "${base[@]}"
"$cxx" "${flags[@]}" -o "$out/device_msg_fuzz" "$root/tests/fuzz/device_msg_fuzz.cpp" \
    "$root/src/session/device_msg.cpp" "$root/src/session/buffered_reader.cpp" "${base[@]}"
echo "built $out/control_msg_fuzz and $out/device_msg_fuzz"
