# Sourced by the scripts that build Windows libraries from Debian's source packages.
# Expects: cache (the cache folder), log (a function). Gives: apt_opts, versions, fetch_source.
#
# A private apt configuration with deb-src entries for the archive the system uses; the
# system's own sources and lists stay untouched.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
cat >"$apt_dir/etc/sources.list.new" <<'LIST'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
mv "$apt_dir/etc/sources.list.new" "$apt_dir/etc/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root -o Debug::NoLocking=1)
if [ "${VANTORA_MINGW_REFRESH:-}" = 1 ] || ! ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1; then
  log "reading the source index"
  apt-get "${apt_opts[@]}" update -qq >&2
fi

# Versions the index offers, newest first, without those a mirror listed but could not
# serve (remembered in the cache).
versions() {
  apt-cache "${apt_opts[@]}" showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u -V -r |
    grep -vxF -f <(sed -n "s/^$1=//p" "$cache/unavailable" 2>/dev/null; echo '#') || true
}

# fetch_source PACKAGE VERSION DIR: unpacks the package into DIR and sets src to its folder.
# A version that cannot be fetched is remembered and the calling script starts over, so it
# picks the next older one.
fetch_source() {
  local p=$1 v=$2 dir=$3
  if ! (cd "$dir" && apt-get "${apt_opts[@]}" source -qq "$p=$v" >/dev/null 2>&1); then
    echo "$p=$v" >>"$cache/unavailable"
    log "$p $v cannot be fetched; starting over with the next older one"
    exec bash "$0"
  fi
  local upstream=${v#*:}
  src=$dir/$p-${upstream%-*}
}
