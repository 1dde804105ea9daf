# The feed is missing (404): the window stays open on the failure, which a screen reader
# finds; once the feed is back, "Try Again" installs.
. "$(dirname "$0")/../lib.sh"

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
routes '{"'"$FEED_PATH"'": {"status": 404}}'
start_server

start_installer
step "the failure is shown"
a11y wait-text "$DOWNLOAD_FAILED"
a11y wait-text "Try Again"
expect "the download failure has no report to open" a11y --timeout 0 wait-gone Details
expect "the installer stays open" kill -0 "$INSTALLER_PID"
expect "nothing was downloaded" [ "$(grep -c ' /files/' "$SERVER_LOG")" -eq 0 ]

step "the feed is mended and Try Again pressed"
routes '{}'
a11y press "Try Again"
wait_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "the feed was asked for twice" [ "$(requests_for "$FEED_PATH")" -eq 2 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
no_leftovers
