#!/bin/sh
# Builds and runs the channel benchmark in its own build directory.
# Pass --quick for a short run (32 MiB streams, fewer batches).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TELLARC_BENCH_BUILD:-$root/build/bench-channel}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTELLARC_BUILD_GUI=OFF -DTELLARC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tellarc_channel_bench
exec "$build/bench/channel/tellarc_channel_bench" "$@"
