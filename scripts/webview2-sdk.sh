#!/usr/bin/env bash
# Restores the WebView2 SDK from NuGet (tools/webview2/restore.csproj, version pinned below) into a cache
# outside the clone and lays out what the Windows build takes from it: the COM headers under include/
# and the loader DLL under bin/. A warm run finds the folder and does nothing. Prints the folder on its
# last line.
#   scripts/webview2-sdk.sh            (cache root: $VEXLO_WIN_DEPS, else ~/.cache/vexlo/win-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
VERSION=1.0.4314.35
cache=${VEXLO_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vexlo/win-deps}
key=$(cat "$0" tools/webview2/restore.csproj | sha256sum | cut -c1-16)
out=$cache/webview2-$VERSION-$key
if [ -f "$out/.complete" ]; then echo "$out"; exit 0; fi
command -v dotnet >/dev/null || { echo "webview2-sdk: dotnet is needed to fetch the WebView2 SDK" >&2; exit 1; }

echo "webview2-sdk: restoring Microsoft.Web.WebView2 $VERSION" >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-webview2.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp tools/webview2/restore.csproj "$work/"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$work/restore.csproj" -p:WebView2Version="$VERSION" \
  --packages "$work/packages" >/dev/null
sdk=$work/packages/microsoft.web.webview2/$VERSION/build/native

rm -rf "$out"
mkdir -p "$out/include" "$out/bin"
cp "$sdk/include/WebView2.h" "$sdk/include/WebView2EnvironmentOptions.h" "$out/include/"
# The header asks for "EventToken.h"; mingw-w64 ships it in lower case.
printf '#pragma once\n#include <eventtoken.h>\n' >"$out/include/EventToken.h"
cp "$sdk/x64/WebView2Loader.dll" "$out/bin/"
touch "$out/.complete"
echo "$out"
