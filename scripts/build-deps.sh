#!/usr/bin/env bash
# build-deps.sh <prefix>: builds the libraries that the model units link
# statically, from Debian's source package of the installed version, into
# <prefix> (lib/ and include/). A library already there is not built again.
#
# CVODE comes from SUNDIALS' source package, compiled with optimisation
# (Debian's shared SUNDIALS is built without) and position-independent, so
# that it can go into the units' shared libraries; only the parts the units
# use: CVODE, the serial vector, the dense matrix and the dense linear solver.
set -euo pipefail
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${VEX_DEPS_JOBS:-$(nproc)}
flags="-O2 -fPIC -ffp-contract=off -fno-fast-math"

installed_version() {
  dpkg-query -W -f='${Version}' "$1"
}

# Unpacks the source package <source> at the version of the installed binary
# package <binary> into <dir> (patches applied), adding a source entry for
# the distribution's own archive when apt has none.
fetch_source() {
  local source=$1 binary=$2 dir=$3
  local version
  version=$(installed_version "$binary")
  if ! apt-cache showsrc "$source" 2>/dev/null | grep -qx "Version: $version"; then
    add_source_entries
  fi
  command -v dpkg-source >/dev/null || \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$source=$version" >/dev/null)
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

add_source_entries() {
  local list=/etc/apt/sources.list.d/vex-debian-src.sources
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  cat > "$list" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get update -qq
}

build_cvode() {
  local stamp="$prefix/lib/libsundials_cvode.a"
  [ -f "$stamp" ] && return 0
  local work="$prefix/src/sundials"
  local tree
  tree=$(fetch_source sundials libsundials-cvode6 "$work")
  cmake -S "$tree" -B "$work/build" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$flags" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_ARKODE=OFF -DBUILD_CVODE=ON -DBUILD_CVODES=OFF -DBUILD_IDA=OFF \
    -DBUILD_IDAS=OFF -DBUILD_KINSOL=OFF -DBUILD_FORTRAN_MODULE_INTERFACE=OFF \
    -DEXAMPLES_ENABLE_C=OFF -DEXAMPLES_ENABLE_CXX=OFF -DEXAMPLES_INSTALL=OFF \
    -DSUNDIALS_INDEX_SIZE=64 -DSUNDIALS_PRECISION=double \
    -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" || { tail -n 30 "$work/configure.log" >&2; exit 1; }
  local targets=(sundials_cvode_static sundials_nvecserial_static
                 sundials_sunmatrixdense_static sundials_sunlinsoldense_static)
  cmake --build "$work/build" -j "$jobs" --target "${targets[@]}" >"$work/build.log" ||
    { tail -n 30 "$work/build.log" >&2; exit 1; }
  mkdir -p "$prefix/lib"
  for t in cvode nvecserial sunmatrixdense sunlinsoldense; do
    find "$work/build" -name "libsundials_$t.a" -exec cp {} "$prefix/lib/" \;
  done
  rm -rf "$work"
}

build_cvode
