#!/usr/bin/env bash
# install-deps.sh [main|all]: installs the Debian packages that are missing
# from a set: "main" what scripts/run.sh needs (build the units, their
# packages and vexsim, and simulate), "all" (the default) that and what the
# tests, the sanitizer builds and the fuzz targets need. Installing needs
# root; when nothing is missing, it runs as any user and changes nothing.
set -euo pipefail
set_name=${1:-all}
main=(build-essential cmake g++ python3 dpkg-dev
      libsundials-dev liblapack-dev libblas-dev libmatio-dev zlib1g-dev libzip-dev libxml2-dev libxxhash-dev)
tests=(pkg-config libgtest-dev locales unzip binutils clang libclang-rt-14-dev)
case $set_name in
  main) packages=("${main[@]}") ;;
  all) packages=("${main[@]}" "${tests[@]}") ;;
  *) echo "usage: install-deps.sh [main|all]" >&2; exit 2 ;;
esac
# A package counts as installed when an instance of it for the machine's own
# architecture (or for all) is: dpkg-query prints one line per instance, and
# a package of several architectures (libc6 for amd64 and i386, say) has
# several.
native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
  instances=$(dpkg-query -W -f='${Architecture} ${Status}\n' "$p" 2>/dev/null) || instances=
  grep -qxE "($native|all) install ok installed" <<<"$instances" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
  echo "Installing them needs root, once. Run as root (sudo, say):" >&2
  echo "  sudo bash $(cd "$(dirname "$0")" && pwd)/install-deps.sh $set_name" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
