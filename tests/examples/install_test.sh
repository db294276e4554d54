#!/bin/sh
# Installs the build into a temporary prefix, checks what lies where, runs the installed
# programs, and builds the example against the prefix twice (pkg-config, find_package)
# and runs both. Nothing of the build tree may be needed by what is installed.
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR CC
set -eu
build=$1
source=$2
libdir=$3
cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
p=$work/prefix
fail() {
  echo "FAILED: $*"
  exit 1
}

cmake --install "$build" --prefix "$p" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# The module with its soname and development link, the companion library, the headers,
# pkg-config and CMake package files, the programs.
[ "$(readlink "$p/$libdir/libkqplay.so")" = libkqplay.so.1 ] || fail "libkqplay.so is not a link to libkqplay.so.1"
[ -f "$p/$libdir/libkqplay.so.1" ] || [ -L "$p/$libdir/libkqplay.so.1" ] || fail "no libkqplay.so.1"
readelf -d "$p/$libdir/libkqplay.so.1" | grep -q 'SONAME.*\[libkqplay\.so\.1\]' || fail "soname"
[ "$(readlink "$p/$libdir/libkqcompanion.so")" = libkqcompanion.so.1 ] ||
  fail "libkqcompanion.so is not a link to libkqcompanion.so.1"
readelf -d "$p/$libdir/libkqcompanion.so.1" | grep -q 'SONAME.*\[libkqcompanion\.so\.1\]' || fail "companion soname"
for h in kqplay.h kqdefs.h kqframe.h kqwindow.h kqvoice.h kqcompanion.h kqsound.h; do
  [ -f "$p/include/kqplay/$h" ] || fail "no include/kqplay/$h"
done
[ -f "$p/$libdir/pkgconfig/kqplay.pc" ] || fail "no kqplay.pc"
[ -f "$p/$libdir/cmake/kqplay/kqplayConfig.cmake" ] || fail "no CMake package"
for prog in kqplay kqmux; do
  readelf -d "$p/bin/$prog" | grep -q 'R.*PATH.*\[\$ORIGIN/\.\./'"$libdir"'\]' || fail "$prog has no run path \$ORIGIN/../$libdir"
done

# The manual pages: clean roff, and every option the program's --help names is in its page.
for prog in kqplay kqmux; do
  page=$p/share/man/man1/$prog.1
  [ -f "$page" ] || fail "no share/man/man1/$prog.1"
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$prog.1: $warnings"
  groff -man -Tascii -P-cbou -rLL=300n "$page" >"$work/$prog.txt" 2>/dev/null || fail "$prog.1 does not render"
  grep -q "^NAME" "$work/$prog.txt" && grep -q "^SYNOPSIS" "$work/$prog.txt" && grep -q "^EXIT STATUS" "$work/$prog.txt" ||
    fail "$prog.1 lacks a section"
  for option in $("$p/bin/$prog" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option" "$work/$prog.txt" || fail "$prog.1 does not name $option"
  done
done

# The headers by the prefix's include folder alone (<kqplay/...>), as C89; the version
# macros of the installed header are the library's version, as pkg-config and the
# programs say it.
cat >"$work/version.c" <<'C'
#include <stdio.h>
#include <kqplay/kqplay.h>
#include <kqplay/kqwindow.h>
#include <kqplay/kqsound.h>
#include <kqplay/kqvoice.h>
#include <kqplay/kqcompanion.h>
int main(void) {
  printf("%d.%d.%d\n", KQPLAY_VERSION_MAJOR, KQPLAY_VERSION_MINOR, KQPLAY_VERSION_PATCH);
  return 0;
}
C
"$cc" -std=c89 -pedantic-errors -Wall -Werror -I"$p/include" "$work/version.c" -o "$work/version" ||
  fail "the headers do not compile as <kqplay/...>"
version=$("$work/version")
[ "$("$p/bin/kqplay" --version)" = "kqplay $version" ] || fail "kqplay --version is not $version"
[ "$("$p/bin/kqmux" --version)" = "kqmux $version" ] || fail "kqmux --version is not $version"
[ "$(sed -n 's/^Version: //p' "$p/$libdir/pkgconfig/kqplay.pc")" = "$version" ] || fail "kqplay.pc is not $version"
[ "$(readlink "$p/$libdir/libkqplay.so.1")" = "libkqplay.so.$version" ] || fail "libkqplay.so.1 is not $version"

# The installed programs on their own: the writer makes the sample, the host plays it
# with the installed libraries.
"$p/bin/kqmux" --help >"$work/help" || fail "kqmux --help"
"$p/bin/kqmux" --size 176x144 --fps 25 --gop 25 --seconds 2 --audio --text "CAM 01" "$work/sample.kq" ||
  fail "installed kqmux"
"$p/bin/kqplay" --list >"$work/list" || fail "installed kqplay --list"
grep -qx "loaded $(realpath "$p/$libdir/libkqplay.so.1")" "$work/list" || { cat "$work/list"; fail "not the installed library"; }
"$p/bin/kqplay" --headless --no-sound --quiet --frames 10 "$work/sample.kq" >"$work/play" ||
  { cat "$work/play"; fail "installed kqplay"; }

expect="pictures: 50 of 176x144, time stamps 0 to 1960 ms, to the end of the file"

# Through pkg-config, as a plain C program.
PKG_CONFIG_PATH=$p/$libdir/pkgconfig
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion kqplay)" = "$(sed -n 's/^Version: //p' "$p/$libdir/pkgconfig/kqplay.pc")" ] || fail "pkg-config"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "$source/examples/play_headless.c" -o "$work/pc_example" \
  $(pkg-config --cflags --libs kqplay) -ldl -Wl,-rpath,"$(pkg-config --variable=libdir kqplay)" ||
  fail "build through pkg-config"
"$work/pc_example" "$work/sample.kq" 10 >"$work/pc_out" || { cat "$work/pc_out"; fail "pkg-config example"; }
cat "$work/pc_out"
grep -qx "companion library: loaded" "$work/pc_out" || fail "pkg-config example: no companion library"
grep -qx "$expect" "$work/pc_out" || fail "pkg-config example saw other pictures"
ldd "$work/pc_example" | grep -q "libkqplay.so.1 => $p/" || fail "pkg-config example: not the installed library"

# Through find_package, the examples' own CMake project.
cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$p" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure with find_package"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "build with find_package"; }
"$work/cmake/play_headless" "$work/sample.kq" 10 >"$work/cm_out" || { cat "$work/cm_out"; fail "find_package example"; }
cat "$work/cm_out"
grep -qx "$expect" "$work/cm_out" || fail "find_package example saw other pictures"
ldd "$work/cmake/play_headless" | grep -q "libkqplay.so.1 => $p/" || fail "find_package example: not the installed library"
echo "installed and built twice from $p"
