#!/usr/bin/env bash
# The releases the update test installs and serves: 1.0.0 and 1.0.1, each made
# by scripts/package from these sources with its own version setting, both
# signed with one throw-away key. Their update loops first check 5 seconds
# after start instead of 90. They are Debug builds, compiled as the test build
# is: what the update does does not depend on the optimiser, and the compiler
# cache then serves nearly every file from the test build instead of compiling
# the app again. Each version has a build folder of its own (BUILD-1.0.0,
# BUILD-1.0.1), so a later test run finds each already built for its version
# and builds only what changed since.
#
#   tests/e2e/make_releases.sh OUT BUILD
#
# OUT/key/minisign.{key,pub}, OUT/1.0.0/ and OUT/1.0.1/ (Korvalent.app.tar.gz,
# its .minisig and latest.json).
set -euo pipefail
out=$1
# The releases' build folders are named after this. Beside the test build (at
# the same depth), their compile commands read the same relative to it, so the
# compiler cache hits.
build=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/1.0.0" "$out/1.0.1"
# The throw-away key stays from one test run to the next: its public half is a
# build setting, and a new one would compile the files that read it again.
if [ ! -f "$out/key/minisign.key" ] || [ ! -f "$out/key/minisign.pub" ]; then
  mkdir -p "$out/key"
  minisign -G -W -f -p "$out/key/minisign.pub" -s "$out/key/minisign.key" >/dev/null
fi
for version in 1.0.0 1.0.1; do
  # The manifests scripts/package writes are not served: the test writes its
  # own for the release server's address.
  BUILD_DIR="$build-$version" "$repo/scripts/package" --key "$out/key/minisign.key" --out "$out/$version" \
    --base-url https://releases.invalid "-DKORVALENT_VERSION=$version" \
    -DKORVALENT_UPDATE_FIRST_CHECK_SECONDS=5 -DCMAKE_BUILD_TYPE=Debug
  # What a user checks by hand must hold too: the reference tool accepts it.
  minisign -V -q -p "$out/key/minisign.pub" -m "$out/$version/Korvalent.app.tar.gz"
done
