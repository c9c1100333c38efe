# Sourced by build.sh, run.sh and test.sh. A folder of another user's making
# (root's, after a first `sudo bash scripts/run.sh`) cannot take this user's
# build or results: each script names it before it starts, rather than leave
# it to CMake's or vexsim's failure to write there after a long build.
#
# require_writable_folder SCRIPT FOLDER VERB NEXT: exits 1 with a message
# when FOLDER exists and this user cannot write into it; VERB is what to do as
# its owner ("build"), NEXT what makes it anew ("build", "run").
require_writable_folder() {
  local script=$1 dir=$2 verb=$3 next=$4 user owner
  if [ -e "$dir" ] && ! { [ -w "$dir" ] && [ -x "$dir" ]; }; then
    user=$(id -un 2>/dev/null) || user="user $(id -u)"
    owner=$(stat -c %U "$dir" 2>/dev/null) || owner="another user"
    echo "$script: $user cannot write to $dir (it belongs to $owner): $verb as $owner, or give it to" \
         "$user (chown -R), or remove it as $owner (the next $next makes it anew)" >&2
    exit 1
  fi
}
