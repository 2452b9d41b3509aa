#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install_deps.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root"
exec "$root/build/ui/shell/velto" "$@"
