#!/usr/bin/env bash
# `cmake --install` of the build into a scratch DESTDIR puts the daemon's files in place:
# stp-host, the agent and platform libraries, the systemd unit, the example configuration
# and the manual page stp-host(8). The installed stp-host runs from there (its RPATH and
# its default agent library are relative to it, not the build tree's), the unit starts it
# with the installed paths (and systemd-analyze, where there is one, finds no fault in it),
# and the manual page renders without a warning.
#
#   install.sh BUILD-DIR PREFIX SBINDIR LIBDIR MANDIR DATADIR UNITDIR SYSCONFDIR
# (the directories as the build was configured; SYSCONFDIR full, the others relative)
set -euo pipefail
build=$1 prefix=$2 sbindir=$3 libdir=$4 mandir=$5 datadir=$6 unitdir=$7 sysconfdir=$8
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$dest cmake --install "$build" > "$dest.log" 2>&1 || { cat "$dest.log"; fail "install failed"; }
rm -f "$dest.log"
root=$dest$prefix
for f in "$sbindir/stp-host" "$libdir/libstp.so" "$libdir/libstpplatform.so" \
   "$unitdir/stp-host.service" "$mandir/man8/stp-host.8" \
   "$datadir/doc/stp-host/examples/stp-host.conf"; do
   [ -f "$root/$f" ] || fail "$prefix/$f is not installed"
   echo "installed: $prefix/$f"
done
[ -x "$root/$sbindir/stp-host" ] || fail "stp-host is not executable"

# The installed program finds its libraries and its agent where they were installed.
readelf -d "$root/$sbindir/stp-host" | grep -q "R.*PATH.*\[\$ORIGIN/" || fail "stp-host's RPATH is not relative to it"
if readelf -d "$root/$sbindir/stp-host" "$root/$libdir/libstp.so" | grep "R.*PATH" | grep -q "$build"; then
   fail "an installed file's RPATH points into the build tree"
fi
help=$(env -u LD_LIBRARY_PATH "$root/$sbindir/stp-host" --help) || fail "the installed stp-host does not run"
agent=$(realpath "$root/$libdir/libstp.so")
[[ "$help" == *"(default: $agent)"* ]] || fail "the installed stp-host does not default to $agent: $(echo "$help" | grep -A1 -- --agent)"
echo "the installed stp-host runs and loads $prefix/$libdir/libstp.so by default"

unit=$root/$unitdir/stp-host.service
grep -qx "ExecStart=$prefix/$sbindir/stp-host --config $sysconfdir/stp-host.conf --syslog" "$unit" \
   || fail "the unit does not start the installed stp-host: $(grep ExecStart "$unit")"
grep -q '^Restart=on-failure' "$unit" || fail "the unit is not restarted on a failure"
grep -q '@' "$unit" "$root/$mandir/man8/stp-host.8" && fail "a path is left unfilled: $(grep -h '@' "$unit" "$root/$mandir/man8/stp-host.8")"
echo "the unit starts $prefix/$sbindir/stp-host with $sysconfdir/stp-host.conf"
if command -v systemd-analyze > /dev/null; then
   # As installed, but starting the program under DESTDIR, which systemd checks is there.
   sed "s|^ExecStart=$prefix/|ExecStart=$root/|" "$unit" > "$dest/stp-host.service"
   verdict=$(systemd-analyze verify --man=no "$dest/stp-host.service" 2>&1) \
      || fail "systemd refuses the unit: $verdict"
   [ -z "$verdict" ] || fail "systemd warns about the unit: $verdict"
   echo "systemd-analyze verifies the unit"
fi

if command -v groff > /dev/null; then
   warnings=$(groff -man -Tutf8 -ww -z "$root/$mandir/man8/stp-host.8" 2>&1)
   [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
   text=$(groff -man -Tutf8 "$root/$mandir/man8/stp-host.8" 2>/dev/null | sed 's/.\x08//g')
   for section in SYNOPSIS OPTIONS COMMANDS "CONFIGURATION FILE" SIGNALS "THE LINUX BRIDGE" FILES; do
      grep -q "^$section" <<< "$text" || fail "the manual page has no $section"
   done
   echo "the manual page renders without a warning"
fi
echo PASS
