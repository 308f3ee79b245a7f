#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross-build from Debian's own source packages.
# Each library is its own cached step: it is built into $cache/lib/<name>-<key>, keyed by its source
# package's version, its build function and the toolchain file, so adding or changing one library does
# not rebuild the others. The libraries are then merged (hard links) into one prefix keyed by all of
# their keys; a warm build finds that prefix and does nothing. Prints the prefix, and only that, on its
# standard output (everything else goes to the standard error); exits non-zero when a step fails.
# Builds that share the cache may run at once: each library and the prefix are made under a lock of
# their own, in a scratch folder that is renamed into place only when complete, so no build ever sees
# or removes another's half-made folder; a build that finds one being made waits for it.
#   scripts/windows-deps.sh            (cache root: $VEXLO_WIN_DEPS, else ~/.cache/vexlo/win-deps)
# To add a library: write `build_<name>` (it runs in a scratch folder holding the unpacked source
# package and installs into "$out") and add a `step <name> <source package>` line at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# The prefix is written to the original standard output at the end; the builds' own output goes to stderr.
exec 3>&1 1>&2
root_dir=$PWD
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
cache=${VEXLO_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vexlo/win-deps}
toolchain=$root_dir/cmake/mingw-w64.cmake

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

# ---- One function per library ----

# SQLite: the amalgamation made by its own build, then one object with the options the program needs.
build_sqlite3() {
  (cd sqlite3-*/ && mkdir -p bld && cd bld && ../configure -q >/dev/null && make -s sqlite3.c sqlite3.h >/dev/null)
  mkdir -p "$out/include" "$out/lib"
  cp sqlite3-*/bld/sqlite3.h "$out/include/"
  $HOST-gcc-posix -O2 -c sqlite3-*/bld/sqlite3.c -o sqlite3.o \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_OMIT_LOAD_EXTENSION
  $HOST-ar rcs "$out/lib/libsqlite3.a" sqlite3.o
}

build_libsodium() {
  (cd libsodium-*/ && autoreconf -fi >/dev/null 2>&1 && CC=$HOST-gcc-posix ./configure -q --host=$HOST \
    --prefix="$out" --disable-shared --enable-static >/dev/null && make -s -j"$JOBS" >/dev/null 2>&1 &&
    make -s install >/dev/null)
}

build_googletest() {
  cmake -S googletest-*/ -B gtest-build -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out" -Dgtest_disable_pthreads=OFF -DBUILD_SHARED_LIBS=OFF >/dev/null
  cmake --build gtest-build -j"$JOBS" >/dev/null
  cmake --install gtest-build >/dev/null
}

# ICU's common library, so that link hosts go through the same UTS #46 code as on Linux. Its sources are
# compiled directly (ICU's own build needs a native build first). Of ICU's data only the UTS #46 mapping
# table is needed: packed into a data package of its own with ICU's tools (Debian's icu-devtools) and
# linked in as the library's built-in data, in place of ICU's data library.
build_icu() {
  local src
  src=$(echo "$PWD"/icu-*/source)
  mkdir -p "$out/include" "$out/lib" obj items
  export HOST src
  ls "$src"/common/*.cpp | xargs -P "$JOBS" -I{} sh -c \
    '$HOST-g++-posix -O2 -w -std=c++17 -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION -I"$src/common" -c "$1" \
       -o "obj/$(basename "$1" .cpp).o"' _ {}
  $HOST-ar rcs "$out/lib/libicuuc.a" obj/*.o
  cp -r "$src/common/unicode" "$out/include/"
  local version
  version=$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\).*/\1/p' "$src/common/unicode/uvernum.h")
  cp "$src/data/in/uts46.nrm" items/
  echo uts46.nrm > items.txt
  icupkg -tl -s items -a items.txt new "icudt${version}l.dat" >/dev/null
  genccode -d . "icudt${version}l.dat" >/dev/null
  # genccode names the array after the package file (icudt72l_dat); the library looks for icudt72_dat.
  $HOST-gcc-posix -O2 -I"$src/common" "-Dicudt${version}l_dat=icudt${version}_dat" -c "icudt${version}l_dat.c" -o icudata.o
  $HOST-ar rcs "$out/lib/libicudata.a" icudata.o
}

# cpp-httplib: the full single header from the source package (the installed one only declares).
build_cpp-httplib() {
  mkdir -p "$out/include"
  cp cpp-httplib-*/httplib.h "$out/include/"
}

# Header-only libraries that are the same on every platform, from the installed Debian packages.
build_headers() {
  mkdir -p "$out/include"
  cp -r /usr/include/nlohmann /usr/include/fmt "$out/include/"
}

# Image codecs and brotli: only the static library targets (no tools, tests or docs), and the headers a
# program includes. zlib is Debian's mingw-w64 package (libz-mingw-w64-dev) in the toolchain's own root.
build_libpng() {
  cmake -S libpng1.6-*/ -B bld -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF >/dev/null
  cmake --build bld -j"$JOBS" --target png_static >/dev/null
  mkdir -p "$out/include" "$out/lib"
  cp libpng1.6-*/png.h libpng1.6-*/pngconf.h bld/pnglibconf.h "$out/include/"
  cp bld/libpng16.a "$out/lib/libpng.a"
}

# libjpeg-turbo with its SIMD code (nasm), as Debian builds it for Linux: the libjpeg 6.2 interface.
build_libjpeg-turbo() {
  cmake -S libjpeg-turbo-*/ -B bld -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON >/dev/null
  cmake --build bld -j"$JOBS" --target jpeg-static >/dev/null
  mkdir -p "$out/include" "$out/lib"
  cp libjpeg-turbo-*/{jpeglib,jmorecfg,jerror}.h bld/jconfig.h "$out/include/"
  cp bld/libjpeg.a "$out/lib/libjpeg.a"
}

# giflib has only a Makefile for Unix: its library sources compiled directly.
build_giflib() {
  mkdir -p "$out/include" "$out/lib"
  local src
  for src in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    $HOST-gcc-posix -O2 -c giflib-*/$src.c -o $src.o
  done
  $HOST-ar rcs "$out/lib/libgif.a" ./*.o
  cp giflib-*/gif_lib.h "$out/include/"
}

# libwebp: the decoder-only library.
build_libwebp() {
  cmake -S libwebp-*/ -B bld -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
    -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
    >/dev/null
  cmake --build bld -j"$JOBS" --target webpdecoder >/dev/null
  mkdir -p "$out/include/webp" "$out/lib"
  cp libwebp-*/src/webp/decode.h libwebp-*/src/webp/types.h "$out/include/webp/"
  cp bld/libwebpdecoder.a "$out/lib/libwebpdecoder.a"
}

# brotli: decoder and encoder (the bridge tests compress their pages) with their common part.
build_brotli() {
  cmake -S brotli-*/ -B bld -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON >/dev/null
  cmake --build bld -j"$JOBS" --target brotlidec-static brotlienc-static >/dev/null
  mkdir -p "$out/include" "$out/lib"
  cp -r brotli-*/c/include/brotli "$out/include/"
  local lib
  for lib in common dec enc; do cp bld/libbrotli$lib-static.a "$out/lib/libbrotli$lib.a"; done
}

# ---- Steps ----

ensure_deb_src
mkdir -p "$cache/lib"
keys=()

# Runs the rest of the arguments while holding the lock file $1 (created when missing); a concurrent
# build waits here until the holder is done.
locked() {
  local lock=$1
  shift
  (
    flock 9
    "$@"
  ) 9>"$lock"
}

# Renames a finished scratch folder to $2 unless another build put a complete one there first.
publish() {
  local scratch=$1 target=$2
  touch "$scratch/.complete"
  if [ -f "$target/.complete" ]; then
    rm -rf "$scratch"
    return
  fi
  rm -rf "$target"  # an unfinished one of a build that died (the lock keeps live ones out)
  mv -T "$scratch" "$target"
}

# Runs in the lock's subshell: a failing command ends it (and the whole script) with its scratch removed.
build_step() {
  local name=$1 package=$2 version=$3 out=$4
  [ -f "$out/.complete" ] && return
  echo "windows-deps: building $name ($version)" >&2
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-win-$name.XXXXXX")
  scratch=$(mktemp -d "$out.building.XXXXXX")
  chmod 755 "$scratch"
  trap 'rm -rf "$work" "$scratch"; echo "windows-deps: building $name ($version) failed" >&2' EXIT
  (
    out=$scratch
    cd "$work"
    # The version keyed, not the newest listed: a mirror may list a newer one it does not hold.
    if [ -n "$package" ]; then apt-get source -q --only-source "$package=$version" >/dev/null 2>&1; fi
    "build_$name"
  )
  trap - EXIT
  rm -rf "$work"
  publish "$scratch" "$out"
}

# step <name> [source package]: builds library <name> unless its keyed prefix is complete.
step() {
  local name=$1 package=${2:-} version=installed
  if [ -n "$package" ]; then
    version=$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | head -1)
    [ -n "$version" ] || { echo "windows-deps: no source package $package in the configured mirror" >&2; exit 1; }
  fi
  local key
  key=$( { echo "$name $version"; declare -f "build_$name"; cat "$toolchain"; } | sha256sum | cut -c1-16)
  local out=$cache/lib/$name-$key
  keys+=("$out")
  [ -f "$out/.complete" ] && return
  locked "$out.lock" build_step "$name" "$package" "$version" "$out"
}

step sqlite3 sqlite3
step libsodium libsodium
step googletest googletest
step cpp-httplib cpp-httplib
step icu icu
step headers
step libpng libpng1.6
step libjpeg-turbo libjpeg-turbo
step giflib giflib
step libwebp libwebp
step brotli brotli

# The merged prefix the build uses: hard links to every library's files.
merge_prefix() {
  local prefix=$1 scratch lib
  [ -f "$prefix/.complete" ] && return
  scratch=$(mktemp -d "$prefix.building.XXXXXX")
  chmod 755 "$scratch"
  for lib in "${keys[@]}"; do cp -rlf "$lib/." "$scratch/"; done
  rm -f "$scratch/.complete"
  publish "$scratch" "$prefix"
}
prefix=$cache/$(printf '%s\n' "${keys[@]}" | sha256sum | cut -c1-16)
if [ ! -f "$prefix/.complete" ]; then locked "$prefix.lock" merge_prefix "$prefix"; fi
echo "$prefix" >&3
