# The installed copy is as new as the release and already runs: the installer hands over to
# it instead of starting a second one, and exits as after any success.
. "$(dirname "$0")/../lib.sh"

copy=/Applications/Corvane.app
make_authority
make_bundle "$copy" 2.0
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
start_server

SAMPLE_CORVANE_RECORD=$RECORD "$copy/Contents/MacOS/Corvane" --lifetime-ms 600000 &
running=$!
expect "the copy runs" wait_starts 1

run_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "the running copy was not asked to quit" eval '! grep -q "^term " "$RECORD"'
expect "the running copy still runs" kill -0 "$running"
# A second copy, had one been started, would be running by the time the installer exits.
processes=$(for exe in /proc/[0-9]*/exe; do readlink "$exe" 2>/dev/null; done | grep -cxF "$copy/Contents/MacOS/Corvane" || true)
expect "one process of the bundle runs (found $processes)" [ "$processes" -eq 1 ]
expect "no second copy was started" [ "$(starts)" -eq 1 ]
expect "no image was requested" [ "$(grep -c ' /files/' "$SERVER_LOG")" -eq 0 ]
kill -USR1 "$running"
wait "$running" || true
no_leftovers
