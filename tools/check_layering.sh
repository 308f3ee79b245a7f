#!/bin/sh
# Fails when a header include crosses the layering: a layer includes only itself and the layers below it.
#   util       → util
#   platform   → platform, util
#   core       → core, platform, util, framework (the handle command bodies get), and the storage and
#                media records the application state holds (named below)
#   everything → anything but app/, which only app/ itself and main.cpp include
src=${1:?usage: check_layering.sh <src folder>}
cd "$src" || exit 2
status=0

# $1: folder, $2: extended regex of the include paths it may use (besides third-party <...> headers).
allow() {
  bad=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1" | grep -vE "#[[:space:]]*include[[:space:]]*\"($2)")
  if [ -n "$bad" ]; then
    echo "$1 includes a layer above it:"
    echo "$bad"
    status=1
  fi
}

allow util 'util/'
allow platform 'platform/|util/'
allow core 'core/|platform/|util/|framework/|storage/database\.hpp|storage/rows\.hpp|media/preview_state\.hpp'

above=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' . | grep -vE '^\./(app/|main\.cpp:)')
if [ -n "$above" ]; then
  echo "only app/ and main.cpp include app/:"
  echo "$above"
  status=1
fi
exit $status
