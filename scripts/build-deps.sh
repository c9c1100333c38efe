#!/usr/bin/env bash
# build-deps.sh <prefix>: builds the libraries that the model units link
# statically into <prefix> (lib/ and include/), from Debian's source package
# of the installed SUNDIALS, whose upstream archive must be the one recorded
# in cmake/sundials-source.txt.
#
# CVODE comes from SUNDIALS' source package, compiled with optimisation
# (Debian's shared SUNDIALS is built without) and position-independent, so
# that it can go into the units' shared libraries; only the parts the units
# use: CVODE, the serial vector, the dense matrix and the dense linear solver.
#
# Runs as any user and writes nothing outside <prefix>: apt gets its own
# source lists (the machine's configured `deb-src` entries, and its `deb`
# entries as `deb-src`), index and cache folders under <prefix>/work, so that
# no system file changes and whatever mirror, source archive or proxy the
# machine uses serves the download. Entries that give no source indices (most
# third-party archives, and binary mirrors that carry no sources) are passed
# over.
#
# What is checked: apt authenticates the source package (the archive's signed
# index holds the sums of the .dsc and of each archive); the upstream archive
# must match the SHA-256 recorded in the repository, which holds for every
# Debian revision of one upstream version; dpkg-source checks every file
# against the .dsc's own sums.
#
# Each build goes into a folder of its own under <prefix>/builds; the symbolic
# link <prefix>/current names the one in use and is replaced in one rename,
# so that a build linking from <prefix>/lib meanwhile finds a whole set. A
# stamp of version, sums, compiler and flags says whether it is up to date; a
# build found up to date is used as it is, without a lock and without writing
# anything, so that any user can configure with a <prefix> another user (root,
# at a first run) built. A build to make takes a lock, so that configures that
# run at the same time wait for each other, and needs <prefix> writable: where
# it is not, the message names the folder and what to do.
#
# Environment: CC (the C compiler, default cc), VEX_DEPS_JOBS (parallel
# compile jobs, default nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
script=$root/scripts/build-deps.sh
record=$root/cmake/sundials-source.txt
# Fixes to SUNDIALS' own handling of failed allocations (see its head).
fixes=$root/cmake/sundials-alloc-failures.patch
[ $# -eq 1 ] || { echo "usage: build-deps.sh <prefix>" >&2; exit 2; }
jobs=${VEX_DEPS_JOBS:-$(nproc)}
compiler=${CC:-cc}
# NO_FPRINTF_OUTPUT: CVODE writes its reports to standard error only when it
# has no memory yet to hold the unit's handler (CVodeCreate failing to
# allocate); a unit never writes to its host's streams.
flags="-O3 -fPIC -ffp-contract=off -fno-fast-math -DNO_FPRINTF_OUTPUT"

fail() {
  echo "build-deps.sh: $*" >&2
  exit 1
}

if [ ! -d "$1" ]; then
  made=$(mkdir -p "$1" 2>&1) || fail "cannot make the folder $1 to build CVODE into: ${made##*: }"
fi
prefix=$(cd "$1" && pwd)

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

# sum <file>: prints its SHA-256, or says why it has none and fails.
sum() {
  local line
  line=$(sha256sum "$1" 2>&1) || fail "cannot read $1: ${line#sha256sum: }"
  echo "${line%% *}"
}

# Debian's upstream version of a package version: no epoch, no revision.
upstream_of() { local v=${1#*:}; echo "${v%-*}"; }

# The record: "upstream <Debian's upstream version>" and
# "sha256 <sum> <upstream archive>".
[ -r "$record" ] || fail "the record of the SUNDIALS source, $record, is missing"
recorded=$(awk '$1 == "upstream" { print $2 }' "$record") || fail "cannot read $record"
[ -n "$recorded" ] || fail "no upstream version recorded in $record"
grep -q '^sha256 ' "$record" || fail "no SHA-256 of the upstream archive recorded in $record"
[ -r "$fixes" ] || fail "the fixes to the SUNDIALS source, $fixes, are missing"

command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"
command -v patch >/dev/null || fail "patch is missing (package patch)"
command -v "$compiler" >/dev/null || fail "C compiler $compiler not found"
installed=$(dpkg-query -W -f='${Version}' libsundials-dev 2>/dev/null) || installed=
[ -n "$installed" ] || fail "SUNDIALS is not installed (package libsundials-dev)"
if [ "$(upstream_of "$installed")" != "$recorded" ]; then
  up=$(upstream_of "$installed")
  fail "the installed SUNDIALS $installed is upstream version $up, but $record records $recorded;" \
       "the units and the programs that link Debian's SUNDIALS must use one version." \
       "To take $up: fetch its source (apt-get source --download-only sundials=$installed)," \
       "check the upstream archive, and record it in $record as \"upstream $up\" and" \
       "\"sha256 <its SHA-256> sundials_$up.orig.tar.<ext>\" (sha256sum prints the sum);" \
       "then see whether $fixes still applies."
fi

# Everything the build depends on but the revision, which the stamp adds.
compiler_path=$(command -v "$compiler")
compiler_version=$("$compiler" --version 2>&1) || fail "$compiler --version failed: $compiler_version"
# Each on its own line: inside a longer text, a failing command substitution
# would go unnoticed.
fixes_sum=$(sum "$fixes") || exit 1
script_sum=$(sum "$script") || exit 1
inputs="installed $installed
$(grep '^sha256 ' "$record")
fixes $fixes_sum
compiler $compiler_path: ${compiler_version%%$'\n'*}
flags $flags
script $script_sum"
stamp_text() { printf 'version %s\n%s\n' "$1" "$inputs"; }

parts=(cvode nvecserial sunmatrixdense sunlinsoldense)
# complete <folder>: whether a build folder holds everything the units take.
complete() {
  local p
  for p in "${parts[@]}"; do [ -f "$1/lib/libsundials_$p.a" ] || return 1; done
  [ -f "$1/include/cvode/cvode.h" ]
}
current=$prefix/current
# up_to_date: whether the build in use is complete and its stamp is this one.
# Without the lock it may read across a switch, which replaces one whole
# build by another: a stamp read from each is no match, and the check is
# made again under the lock.
up_to_date() {
  [ -f "$current/stamp" ] && complete "$current" || return 1
  built=$(awk '$1 == "version" { print $2; exit }' "$current/stamp") || fail "cannot read $current/stamp"
  [ "$(stamp_text "$built")" = "$(cat "$current/stamp")" ]
}
up_to_date && exit 0

# From here on the build writes into <prefix>: its lock, work/ and builds/,
# the link `current`. A user who cannot (the folders of another user's run,
# root's say) is told so by name before anything starts.
user=$(id -un 2>/dev/null) || user="user $(id -u)"
unwritable() {
  local owner
  owner=$(stat -c %U "$1" 2>/dev/null) || owner="another user"
  fail "$user cannot write to $1 (it belongs to $owner), and the CVODE build in $prefix is missing or" \
       "out of date: build it once more as $owner, or give $prefix to $user (chown -R), or build" \
       "into a folder of $user's (-DVEX_DEPS_DIR=<folder> of the configuration)"
}
for d in "$prefix" "$prefix/builds" "$prefix/work"; do
  [ ! -e "$d" ] || { [ -w "$d" ] && [ -x "$d" ]; } || unwritable "$d"
done
lock=$prefix/.lock
{ exec 9>>"$lock"; } 2>/dev/null || unwritable "$lock"
flock 9
# A configure that ran meanwhile may have made this very build.
up_to_date && exit 0
echo "build-deps.sh: building CVODE into $prefix"

work=$prefix/work
rm -rf "$work" 2>/dev/null || fail "$user cannot remove $work (left by another user's build?): remove it as its owner"
mkdir -p "$work"

# apt's own state for each source entry: the machine's configuration
# (proxies, keys, trusted archives) holds, only the lists of sources and
# their downloaded indices are this folder's.
apt_base=(-o "Dir::Cache=$work/cache" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
# As root apt downloads as its unprivileged user, who may not reach <prefix>
# (under /root, say): the download then runs as the caller, as for anyone else.
[ "$(id -u)" -ne 0 ] || apt_base+=(-o "APT::Sandbox::User=root")
mkdir -p "$work/cache/archives/partial"
# apt_for <entry folder>: the options that make apt see that entry alone.
apt_for() {
  apt_options=("${apt_base[@]}" -o "Dir::Etc::SourceList=$1/none.list" -o "Dir::Etc::SourceParts=$1/parts"
               -o "Dir::State::Lists=$1/lists")
}

# The machine's entries, from the files apt reads: each `deb-src` line as it
# is, each `deb` line as `deb-src`, and each deb822 paragraph whose Types
# hold "deb-src" or "deb" (or both: one entry) with Types deb-src become an
# entry of their own; an entry met twice (a `deb` line and its `deb-src`
# twin) is fetched once.
config=$(apt-config shell system_list Dir::Etc::SourceList/f system_parts Dir::Etc::SourceParts/d) ||
  fail "apt-config failed: $config"
eval "$config"
system_list=${system_list:-/etc/apt/sources.list}
system_parts=${system_parts:-/etc/apt/sources.list.d}
system_parts=${system_parts%/}
shopt -s nullglob
mkdir -p "$work/entries"
for f in "$system_list" "$system_parts"/*.list "$system_parts"/*.sources; do
  [ -f "$f" ] || continue
  # Writes entry <n>/parts/source.<list|sources> and entry <n>/what, the
  # entry as a note names it; <n> counts on across the files.
  awk -v dir="$work/entries" -v file="$f" -v n="$(ls "$work/entries" | wc -l)" '
    function entry(kind, text, what,   e) {
      # Named so that they sort in the order met.
      e = dir "/" sprintf("%06d", n)
      system("mkdir -p \"" e "/parts\" \"" e "/lists/partial\"")
      printf "%s", text > (e "/parts/source." kind); close(e "/parts/source." kind)
      print what > (e "/what"); close(e "/what")
      n++
    }
    # One-line format: "deb-src [options] uri suite components" as it is,
    # "deb ..." as deb-src.
    file ~ /\.list$/ {
      if ($1 == "deb-src") entry("list", $0 "\n", file ": " $0)
      if ($1 == "deb") { line = $0; sub(/^[[:space:]]*deb[[:space:]]/, "deb-src ", line); entry("list", line "\n", file ": " $0) }
      next
    }
    # deb822 format: each paragraph whose Types hold "deb-src" or "deb",
    # with Types deb-src; continuation lines (an inline key) follow their
    # field.
    function flush() {
      if (para != "" && deb && !disabled) entry("sources", para "Types: deb-src\n", file ": " uris " " suites)
      para = ""; deb = 0; disabled = 0; keep = 0; uris = ""; suites = ""
    }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    /^[[:space:]]/ { if (keep) para = para $0 "\n"; next }
    {
      field = tolower($1)
      if (field == "types:") { for (i = 2; i <= NF; i++) if ($i == "deb" || $i == "deb-src") deb = 1; keep = 0; next }
      if (field == "enabled:" && tolower($2) == "no") disabled = 1
      if (field == "uris:") { uris = $0; sub(/^[^:]*:[[:space:]]*/, "", uris) }
      if (field == "suites:") { suites = $0; sub(/^[^:]*:[[:space:]]*/, "", suites) }
      keep = (field != "architectures:")
      if (keep) para = para $0 "\n"
    }
    END { if (file !~ /\.list$/) flush() }' "$f" || fail "cannot read the source entries of $f"
done
# The same entry twice (a `deb` line beside its `deb-src` twin): the first.
declare -A seen_entries=()
for e in "$work"/entries/*; do
  text=$(cat "$e"/parts/source.*)
  if [ -n "${seen_entries[$text]:-}" ]; then rm -rf "$e"; else seen_entries[$text]=1; fi
done
entries=("$work"/entries/*)
[ ${#entries[@]} -gt 0 ] || fail "no deb-src or deb entry in $system_list or $system_parts to take a source entry from"

# Each entry's source indices; one that gives none is passed over.
usable=()
for e in "${entries[@]}"; do
  apt_for "$e"
  : >"$e/none.list"
  if ! apt-get "${apt_options[@]}" --error-on=any update >"$e/update.log" 2>&1; then
    why=$(grep -m 1 '^E: ' "$e/update.log" || tail -n 1 "$e/update.log")
    echo "build-deps.sh: passed over $(cat "$e/what"): no source indices (${why#E: })" >&2
  elif indices=("$e"/lists/*_Sources*) && [ ${#indices[@]} -eq 0 ]; then
    echo "build-deps.sh: passed over $(cat "$e/what"): no source indices" >&2
  else
    usable+=("$e")
  fi
done

# The source to build: the installed revision, or else the newest revision
# of the recorded upstream version that an entry serves.
version= from=
for e in "${usable[@]}"; do
  apt_for "$e"
  apt-cache "${apt_options[@]}" showsrc sundials >"$e/showsrc.log" 2>&1 || continue
  while read -r v; do
    [ "$(upstream_of "$v")" = "$recorded" ] || continue
    if [ "$v" = "$installed" ]; then
      version=$v from=$e
      break 2
    fi
    if [ -z "$version" ] || dpkg --compare-versions "$v" gt "$version"; then version=$v from=$e; fi
  done < <(awk '/^Package: / { p = $2 } /^Version: / && p == "sundials" { print $2 }' "$e/showsrc.log")
done
if [ -z "$version" ]; then
  fail "no source entry serves the source of SUNDIALS $recorded (package sundials, $installed or another" \
       "revision of it): looked in ${#usable[@]} of ${#entries[@]} entries of $system_list and $system_parts"
fi
if [ "$version" != "$installed" ]; then
  echo "build-deps.sh: the package archive no longer has SUNDIALS $installed (installed);" \
       "building $version, of the same upstream archive" >&2
fi
apt_for "$from"

mkdir -p "$work/download"
(cd "$work/download" &&
   run "downloading the source of sundials=$version (apt-get source)" "$work/download.log" \
     apt-get "${apt_options[@]}" source --download-only "sundials=$version")
run "checking the upstream archive against $record" "$work/check.log" \
  bash "$root/scripts/check-source-sums.sh" "$record" "$work/download"
run "unpacking the source of sundials=$version (dpkg-source -x)" "$work/unpack.log" \
  dpkg-source -x "$work/download/sundials_${version#*:}.dsc" "$work/tree"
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

# A new build folder beside the one in use: the archives, and the headers of
# exactly this build (the source's public headers and the configured
# sundials_config.h and sundials_export.h), and its stamp.
mkdir -p "$prefix/builds"
new=$(mktemp -d "$prefix/builds/XXXXXX") || fail "cannot make a build folder in $prefix/builds"
chmod 755 "$new"
mkdir -p "$new/lib" "$new/include"
for p in "${parts[@]}"; do
  lib=$(find "$work/build" -name "libsundials_$p.a" -print -quit) || fail "cannot search $work/build"
  [ -n "$lib" ] || fail "the CVODE build made no libsundials_$p.a"
  cp "$lib" "$new/lib/"
done
for d in cvode sundials nvector sunmatrix sunlinsol sunnonlinsol; do
  cp -r "$work/tree/include/$d" "$new/include/"
done
cp "$work/build/include/sundials/"*.h "$new/include/sundials/"
stamp_text "$version" >"$new/stamp"

# The switch: one rename of the link `current`. lib/ and include/ lead
# through it (an older prefix has them as folders: replaced once).
previous=$(readlink "$current" 2>/dev/null) || previous=
ln -sfn "builds/${new##*/}" "$prefix/current.next"
mv -T "$prefix/current.next" "$current"
for d in lib include; do
  if [ "$(readlink "$prefix/$d" 2>/dev/null)" != "current/$d" ]; then
    rm -rf "$prefix/$d"
    ln -s "current/$d" "$prefix/$d"
  fi
done
rm -f "$prefix/stamp"
# The build before stays for a link that resolved its path just before the
# switch; older ones go.
for b in "$prefix"/builds/*; do
  case "builds/${b##*/}" in
    "builds/${new##*/}" | "$previous") ;;
    *) rm -rf "$b" 2>/dev/null || echo "build-deps.sh: left the old build $b, which $user cannot remove" >&2 ;;
  esac
done
rm -rf "$work"
echo "build-deps.sh: built CVODE of SUNDIALS $version into $prefix"
