#!/usr/bin/env bash
# Opening a project through the HTTP door, beside the OpenSpec CLI from npm
# (installed into the build folder, never globally).
set -euo pipefail
cd "$(dirname "$0")/../.."
cli_dir=build-bench/openspec-cli
openspec="$cli_dir/node_modules/.bin/openspec"
if [ ! -x "$openspec" ] && command -v npm >/dev/null; then
  mkdir -p "$cli_dir"
  npm install --prefix "$cli_dir" --no-audit --no-fund --loglevel=error @fission-ai/openspec@1.13.2 >/dev/null || true
fi
work=build-bench/workspace-bench
mkdir -p "$work"
# The real sample when it lies beside the checkout, else a large generated project.
if [ -d ../shared/fixtures/openspec-sample/openspec ]; then
  sample="$(cd ../shared/fixtures/openspec-sample && pwd)"
else
  sample="$PWD/build-bench/generated-large"
  rm -rf "$sample"
  build-bench/tests/support/brevora_generate_project large "$sample"
fi
if [ -x "$openspec" ]; then
  build-bench/bench/workspace/workspace_open_bench "$sample" "$PWD/$work" "$PWD/$openspec"
else
  build-bench/bench/workspace/workspace_open_bench "$sample" "$PWD/$work"
fi
