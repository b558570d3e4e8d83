#!/usr/bin/env bash
# CTest entry of the remote culling page's browser test. Installs the pinned playwright-core
# into a folder of the build (once per lockfile, from the npm cache when it has it), then runs
# e2e.mjs. Exits 77 (skipped) only when Node.js or Chromium is missing.
# Usage: run-e2e.sh SERVE_TOOL WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$1
work=$2

if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: Node.js is not installed (scripts/setup installs nodejs)"
  exit 77
fi
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "SKIPPED: Chromium is not installed (scripts/setup installs chromium)"
  exit 77
fi

mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

export VANTELLE_NODE_MODULES="$work/node_modules"
export VANTELLE_REMOTE_SERVE="$tool"
export VANTELLE_CHROMIUM="$browser"
exec node "$here/../e2e.mjs"
