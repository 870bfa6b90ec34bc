#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, ASan and UBSan into
# build-fuzz/, and runs each for a bounded time.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 s, every target)
#
# An input that makes a target fail is left in build-fuzz/failures/<target>/
# and the run fails; docs/fuzzing.md says how to keep it as a regression test.
# FUZZ_JOBS=N (default 1) fuzzes each target in N processes at once;
# TORVANEX_JOBS=N builds with N jobs (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${TORVANEX_FUZZ_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(message_source compiled_file formatter config telnet http websocket)
jobs="${FUZZ_JOBS:-1}"

bash "$root/scripts/deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DTORVANEX_FUZZ=ON \
  -DTORVANEX_WERROR="${TORVANEX_WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j "${TORVANEX_JOBS:-$(nproc)}" --target fuzz_all torvanex

# Seeds kept elsewhere in the tree: the documented configuration, and the
# compiled forms of the shipped message files in the current format, each
# behind the byte that tells the target to leave its checksum alone.
rm -rf "$dir/seeds" && mkdir -p "$dir/seeds/config" "$dir/seeds/compiled_file"
cp "$root/docs/torvanex.toml" "$dir/seeds/config/"
generated="$dir/seeds/compiled_file"
for source in "$root"/messages/*.mdf "$root"/messages/*.MDF; do
  "$dir/bin/torvanex" msgc "$source" -o "$generated/compiled.mcv" >/dev/null
  { printf '\0'; cat "$generated/compiled.mcv"; } >"$generated/$(basename "$source").mcv"
  rm -f "$generated/compiled.mcv"
done

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for t in "${targets[@]}"; do
  seeds=("$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" "$dir/seeds/$t")
  [ "$t" = message_source ] && seeds+=("$root/messages")
  work="$dir/corpus/$t"
  failures="$dir/failures/$t"
  mkdir -p "$work" "$failures"
  existing=()
  for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done
  options=()
  [ -f "$root/fuzz/dict/$t.dict" ] && options+=("-dict=$root/fuzz/dict/$t.dict")
  [ "$jobs" -gt 1 ] && options+=("-fork=$jobs")
  echo "fuzzing $t for ${seconds}s"
  if ! "$dir/bin/fuzz_$t" "$work" "${existing[@]}" "${options[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$failures/" >"$dir/$t.log" 2>&1; then
    tail -n 60 "$dir/$t.log"
    echo "fuzz target $t failed; its input is in $failures/" >&2
    status=1
  else
    grep -E "^(stat::number_of_executed_units|stat::new_units_added)" "$dir/$t.log" || true
  fi
done
exit $status
