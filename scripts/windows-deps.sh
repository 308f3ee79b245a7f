#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross-build from Debian's own source packages into a
# prefix outside the clone, keyed by the packages' versions: a warm build finds the prefix and does
# nothing. Prints the prefix on its last line.
#   scripts/windows-deps.sh            (cache root: $VEXLO_WIN_DEPS, else ~/.cache/vexlo/win-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
cache=${VEXLO_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vexlo/win-deps}
SOURCES=(sqlite3 libsodium googletest cpp-httplib)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Source packages come from the configured Debian mirror: the same entries as the binary ones.
ensure_deb_src() {
  if apt-cache showsrc sqlite3 2>/dev/null | grep -q '^Version'; then return; fi
  local list=/etc/apt/sources.list.d/debian.sources
  [ -f "$list" ] || { echo "windows-deps: no $list to take the mirror from" >&2; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$list" | $SUDO tee /etc/apt/sources.list.d/vexlo-deb-src.sources >/dev/null
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
}

ensure_deb_src
key=$(for p in "${SOURCES[@]}"; do apt-cache showsrc "$p" | sed -n 's/^Version: //p' | head -1; done \
  | cat - "$0" cmake/mingw-w64.cmake | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-win-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
cd "$work"
apt-get source -q "${SOURCES[@]}" >/dev/null 2>&1
toolchain=$root_dir/cmake/mingw-w64.cmake

# SQLite: the amalgamation made by its own build, then one object with the options the program needs.
(cd sqlite3-*/ && mkdir -p bld && cd bld && ../configure -q >/dev/null && make -s sqlite3.c sqlite3.h >/dev/null)
cp sqlite3-*/bld/sqlite3.h "$prefix/include/"
$HOST-gcc-posix -O2 -c sqlite3-*/bld/sqlite3.c -o sqlite3.o \
  -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_OMIT_LOAD_EXTENSION
$HOST-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o

(cd libsodium-*/ && autoreconf -fi >/dev/null 2>&1 && CC=$HOST-gcc-posix ./configure -q --host=$HOST --prefix="$prefix" --disable-shared --enable-static \
  >/dev/null && make -s -j"$JOBS" >/dev/null 2>&1 && make -s install >/dev/null)

cmake -S googletest-*/ -B gtest-build -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build gtest-build -j"$JOBS" >/dev/null
cmake --install gtest-build >/dev/null

# cpp-httplib: the full single header from the source package (the installed one only declares).
cp cpp-httplib-*/httplib.h "$prefix/include/"
# Header-only libraries that are the same on every platform.
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/include/fmt "$prefix/include/"

touch "$prefix/.complete"
echo "$prefix"
