# An older copy in ~/Applications that is running: it is asked to quit, replaced where it
# is, the old bundle goes to the Trash and the new copy is started.
. "$(dirname "$0")/../lib.sh"

old=/root/Applications/Corvane.app
make_authority
make_bundle "$old" 1.0
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
start_server

SAMPLE_CORVANE_RECORD=$RECORD "$old/Contents/MacOS/Corvane" &
expect "the old copy runs" wait_starts 1
old_pid=$(started_pid 1)

run_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "the old copy was asked to quit" grep -q '^term ' "$RECORD"
expect "the old copy has quit" eventually 5 eval '! kill -0 '"$old_pid"' 2>/dev/null'
expect "version 2.0 replaced the old copy in place" [ "$(installed_version "$old")" = 2.0 ]
expect "nothing went to /Applications" [ ! -e /Applications/Corvane.app ]
expect "the new copy is started" wait_starts 2
expect "the started copy is the one in place" \
  [ "$(readlink "/proc/$(started_pid 2)/exe")" = "$old/Contents/MacOS/Corvane" ]

trash=/root/.local/share/Trash
trashed=$(find "$trash/files" -mindepth 1 -maxdepth 1 2>/dev/null)
expect "one item is in the Trash (found: ${trashed:-none})" [ "$(printf '%s\n' "$trashed" | grep -c .)" -eq 1 ]
expect "the trashed item is the old copy" [ "$(installed_version "$trashed")" = 1.0 ]
info=$trash/info/$(basename "$trashed").trashinfo
origin=$(sed -n 's/^Path=//p' "$info" | /usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.stdin.read().strip()))')
expect "the Trash knows where it came from (was: $origin)" [ "$origin" = "/root/Applications/Corvane (previous).app" ]
expect "no backup is left beside the copy" [ ! -e "/root/Applications/Corvane (previous).app" ]
no_leftovers
