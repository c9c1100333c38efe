#!/usr/bin/env bash
# build-deps.sh <prefix>: builds the libraries that the model units link
# statically into <prefix> (lib/ and include/), from Debian's source package
# of the SUNDIALS version recorded in cmake/sundials-source.txt.
#
# CVODE comes from SUNDIALS' source package, compiled with optimisation
# (Debian's shared SUNDIALS is built without) and position-independent, so
# that it can go into the units' shared libraries; only the parts the units
# use: CVODE, the serial vector, the dense matrix and the dense linear solver.
#
# Runs as any user and writes nothing outside <prefix>: apt gets its own
# source list (the machine's configured `deb` entries, as `deb-src`), index
# and cache folders under <prefix>/apt, so that no system file changes and
# whatever mirror or proxy the machine uses serves the download. The source
# archives must match the SHA-256 sums recorded in the repository. A stamp
# of version, sums, compiler and flags says whether <prefix> is up to date;
# a lock makes configures that run at the same time wait for each other.
#
# Environment: CC (the C compiler, default cc), VEX_DEPS_JOBS (parallel
# compile jobs, default nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
record=$root/cmake/sundials-source.txt
# Fixes to SUNDIALS' own handling of failed allocations (see its head).
fixes=$root/cmake/sundials-alloc-failures.patch
[ $# -eq 1 ] || { echo "usage: build-deps.sh <prefix>" >&2; exit 2; }
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
jobs=${VEX_DEPS_JOBS:-$(nproc)}
compiler=${CC:-cc}
flags="-O2 -fPIC -ffp-contract=off -fno-fast-math"

fail() {
  echo "build-deps.sh: $*" >&2
  exit 1
}

# run <what> <log> <command...>: runs the command with its output in <log>;
# when it fails, ends the script naming <what> and quoting the command's end.
run() {
  local what=$1 log=$2
  shift 2
  if ! "$@" >"$log" 2>&1; then
    echo "build-deps.sh: $what failed:" >&2
    tail -n 20 "$log" | sed 's/^/  /' >&2
    exit 1
  fi
}

# The recorded source: "version <debian version>" and "sha256 <sum> <file>".
[ -r "$record" ] || fail "the record of the SUNDIALS source, $record, is missing"
recorded_version=$(awk '$1 == "version" { print $2 }' "$record")
[ -n "$recorded_version" ] || fail "no version recorded in $record"
[ -r "$fixes" ] || fail "the fixes to the SUNDIALS source, $fixes, are missing"

exec 9>"$prefix/.lock"
flock 9

command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"
command -v "$compiler" >/dev/null || fail "C compiler $compiler not found"
installed=$(dpkg-query -W -f='${Version}' libsundials-dev 2>/dev/null) || installed=
[ -n "$installed" ] || fail "SUNDIALS is not installed (package libsundials-dev)"
upstream() { local v=${1#*:}; v=${v%-*}; echo "${v%%+*}"; }
if [ "$(upstream "$installed")" != "$(upstream "$recorded_version")" ]; then
  fail "the installed SUNDIALS $installed and the recorded $recorded_version ($record) differ:" \
       "the units and the programs that link Debian's SUNDIALS must use one version"
fi

stamp_text() {
  echo "version $1"
  echo "installed $installed"
  grep '^sha256 ' "$record"
  echo "fixes $(sha256sum "$fixes" | cut -d' ' -f1)"
  echo "compiler $(command -v "$compiler"): $("$compiler" --version | head -n 1)"
  echo "flags $flags"
  echo "script $(sha256sum "$0" | cut -d' ' -f1)"
}
stamp=$prefix/stamp
parts=(cvode nvecserial sunmatrixdense sunlinsoldense)
up_to_date() {
  [ -f "$stamp" ] || return 1
  local v
  v=$(awk '$1 == "version" { print $2; exit }' "$stamp")
  [ "$(stamp_text "$v")" = "$(cat "$stamp")" ] || return 1
  for p in "${parts[@]}"; do [ -f "$prefix/lib/libsundials_$p.a" ] || return 1; done
  [ -f "$prefix/include/cvode/cvode.h" ]
}
up_to_date && exit 0
echo "build-deps.sh: building CVODE into $prefix"

# apt's own state under <prefix>/apt: the machine's configuration (proxies,
# keys, trusted archives) holds, only the lists of sources and their
# downloaded indices are this folder's.
state=$prefix/apt
rm -rf "$state"
mkdir -p "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial"
: >"$state/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=$state/sources.list.d"
             -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
             -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
# As root apt downloads as its unprivileged user, who may not reach <prefix>
# (under /root, say): the download then runs as the caller, as for anyone else.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o "APT::Sandbox::User=root")

# The machine's source entries, from the files apt reads.
eval "$(apt-config shell system_list Dir::Etc::SourceList/f system_parts Dir::Etc::SourceParts/d)"
system_list=${system_list:-/etc/apt/sources.list}
system_parts=${system_parts:-/etc/apt/sources.list.d}
shopt -s nullglob
n=0
for f in "$system_list" "$system_parts"/*.list; do
  [ -f "$f" ] || continue
  # One-line format: "deb [options] uri suite components" as deb-src.
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$state/sources.list.d/$n.list"
  n=$((n + 1))
done
for f in "$system_parts"/*.sources; do
  # deb822 format: each paragraph whose Types hold "deb", with Types
  # deb-src; continuation lines (an inline key) follow their field.
  awk '
    function flush() {
      if (para != "" && deb && !disabled) { printf "%sTypes: deb-src\n\n", para }
      para = ""; deb = 0; disabled = 0; keep = 0
    }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    /^[[:space:]]/ { if (keep) para = para $0 "\n"; next }
    {
      field = tolower($1)
      if (field == "types:") { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1; keep = 0; next }
      if (field == "enabled:" && tolower($2) == "no") disabled = 1
      keep = (field != "architectures:")
      if (keep) para = para $0 "\n"
    }
    END { flush() }' "$f" >"$state/sources.list.d/$n.sources"
  n=$((n + 1))
done
grep -qs . "$state"/sources.list.d/* ||
  fail "no deb entry in $system_list or $system_parts to derive a source entry from"

run "updating the package indices of $state (apt-get update)" "$state/update.log" \
  apt-get "${apt_options[@]}" --error-on=any update
# The installed version's source; when the archive no longer has it, the
# recorded version's.
version=$installed
if ! apt-get "${apt_options[@]}" source --print-uris "sundials=$version" >"$state/find.log" 2>&1; then
  if [ "$version" = "$recorded_version" ]; then
    echo "build-deps.sh: looking up the source of sundials=$version (apt-get source) failed:" >&2
    sed 's/^/  /' "$state/find.log" >&2
    exit 1
  fi
  echo "build-deps.sh: SUNDIALS $installed (installed) is no longer in the package archive;" \
       "building the recorded $recorded_version instead" >&2
  version=$recorded_version
  run "looking up the source of sundials=$version (apt-get source)" "$state/find.log" \
    apt-get "${apt_options[@]}" source --print-uris "sundials=$version"
fi

work=$prefix/src
rm -rf "$work"
mkdir -p "$work/download"
(cd "$work/download" &&
   run "downloading the source of sundials=$version (apt-get source)" "$work/download.log" \
     apt-get "${apt_options[@]}" source --download-only "sundials=$version")
run "checking the source archives against $record" "$work/check.log" \
  bash "$root/scripts/check-source-sums.sh" "$record" "$work/download"
run "unpacking the source of sundials=$version (dpkg-source -x)" "$work/unpack.log" \
  dpkg-source --no-check -x "$work/download/sundials_${version#*:}.dsc" "$work/tree"
command -v patch >/dev/null || fail "patch is missing (package patch)"
run "applying $fixes to the source (patch)" "$work/patch.log" \
  patch -p1 -N -d "$work/tree" -i "$fixes"

run "configuring CVODE (cmake, log $work/configure.log)" "$work/configure.log" \
  cmake -S "$work/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER="$compiler" -DCMAKE_C_FLAGS="$flags" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DBUILD_ARKODE=OFF -DBUILD_CVODE=ON -DBUILD_CVODES=OFF -DBUILD_IDA=OFF \
  -DBUILD_IDAS=OFF -DBUILD_KINSOL=OFF -DBUILD_FORTRAN_MODULE_INTERFACE=OFF \
  -DEXAMPLES_ENABLE_C=OFF -DEXAMPLES_ENABLE_CXX=OFF -DEXAMPLES_INSTALL=OFF \
  -DSUNDIALS_INDEX_SIZE=64 -DSUNDIALS_PRECISION=double \
  -DCMAKE_INSTALL_PREFIX="$prefix"
run "compiling CVODE (log $work/build.log)" "$work/build.log" \
  cmake --build "$work/build" -j "$jobs" --target sundials_cvode_static sundials_nvecserial_static \
  sundials_sunmatrixdense_static sundials_sunlinsoldense_static

# Into place: the archives, and the headers of exactly this build (the
# source's public headers and the configured sundials_config.h and
# sundials_export.h).
stage=$prefix/stage
rm -rf "$stage"
mkdir -p "$stage/lib" "$stage/include"
for p in "${parts[@]}"; do
  lib=$(find "$work/build" -name "libsundials_$p.a" | head -n 1)
  [ -n "$lib" ] || fail "the CVODE build made no libsundials_$p.a"
  cp "$lib" "$stage/lib/"
done
for d in cvode sundials nvector sunmatrix sunlinsol sunnonlinsol; do
  cp -r "$work/tree/include/$d" "$stage/include/"
done
cp "$work/build/include/sundials/"*.h "$stage/include/sundials/"
rm -rf "$prefix/lib" "$prefix/include"
mv "$stage/lib" "$stage/include" "$prefix/"
stamp_text "$version" >"$stamp"
rm -rf "$stage" "$work" "$state"
