#!/usr/bin/env bash
# Restores the WebView2 SDK from NuGet (tools/webview2/restore.csproj, version pinned below) into a cache
# outside the clone and lays out what the Windows build takes from it: the COM headers under include/
# and the loader DLL under bin/. A warm run finds the folder and does nothing. Prints the folder, and
# only that, on its standard output; exits non-zero with the reason on the standard error when it fails.
# Builds that share the cache may run at once: the folder is made under a lock, in a scratch folder
# renamed into place when complete.
#   scripts/webview2-sdk.sh            (cache root: $VEXLO_WIN_DEPS, else ~/.cache/vexlo/win-deps)
# The restore needs the .NET SDK (`dotnet` on PATH). Debian does not package it: it comes with the
# project's machines (the machine kind is chosen for it, see README.md "Windows"), and the restore takes
# the package from the NuGet source that SDK is configured with.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2
VERSION=1.0.4314.35
cache=${VEXLO_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vexlo/win-deps}
key=$(cat "$0" tools/webview2/restore.csproj | sha256sum | cut -c1-16)
out=$cache/webview2-$VERSION-$key
if [ -f "$out/.complete" ]; then echo "$out" >&3; exit 0; fi
if ! command -v dotnet >/dev/null; then
  echo "webview2-sdk: the .NET SDK is missing: 'dotnet' is not on PATH." >&2
  echo "webview2-sdk: the Windows build restores the WebView2 SDK from NuGet with 'dotnet restore';" >&2
  echo "webview2-sdk: Debian has no package of it, it comes with the project's machines (see README.md, Windows)." >&2
  exit 1
fi

restore() {
  [ -f "$out/.complete" ] && return
  echo "webview2-sdk: restoring Microsoft.Web.WebView2 $VERSION" >&2
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-webview2.XXXXXX")
  scratch=$(mktemp -d "$out.building.XXXXXX")
  chmod 755 "$scratch"
  trap 'rm -rf "$work" "$scratch"; echo "webview2-sdk: the restore of Microsoft.Web.WebView2 $VERSION failed" >&2' EXIT
  cp tools/webview2/restore.csproj "$work/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$work/restore.csproj" -p:WebView2Version="$VERSION" \
    --packages "$work/packages"
  sdk=$work/packages/microsoft.web.webview2/$VERSION/build/native
  mkdir -p "$scratch/include" "$scratch/bin"
  cp "$sdk/include/WebView2.h" "$sdk/include/WebView2EnvironmentOptions.h" "$scratch/include/"
  # The header asks for "EventToken.h"; mingw-w64 ships it in lower case.
  printf '#pragma once\n#include <eventtoken.h>\n' >"$scratch/include/EventToken.h"
  cp "$sdk/x64/WebView2Loader.dll" "$scratch/bin/"
  trap - EXIT
  rm -rf "$work"
  touch "$scratch/.complete"
  rm -rf "$out"  # an unfinished one of a run that died (the lock keeps live ones out)
  mv -T "$scratch" "$out"
}

mkdir -p "$cache"
(
  flock 9
  restore
) 9>"$out.lock"
echo "$out" >&3
