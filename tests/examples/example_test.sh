#!/bin/sh
# The example on a sample the writer makes: 2 s at 25 pictures a second, played to its end.
#   example_test.sh KQMUX PLAY_HEADLESS
set -eu
kqmux=$1
example=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$kqmux" --size 176x144 --fps 25 --gop 25 --seconds 2 --audio --text "CAM 01" "$dir/sample.kq"
"$example" "$dir/sample.kq" 10 >"$dir/out"
cat "$dir/out"
grep -qx "companion library: loaded" "$dir/out"
grep -qx "pictures: 50 of 176x144, time stamps 0 to 1960 ms, to the end of the file" "$dir/out"
# A file it cannot open ends it with a reason and a non-zero code.
if "$example" "$dir/missing.kq" 2>"$dir/err"; then
  echo "a missing file did not fail"
  exit 1
fi
grep -q "not a recording the module can open" "$dir/err"
