# The installed copy is as new as the release: it is opened, nothing is downloaded and no
# work directory is made.
. "$(dirname "$0")/../lib.sh"

make_authority
make_bundle /Applications/Corvane.app 2.0
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
start_server
# A work directory would be made, and removed, in /Applications: its time would move.
before=$(stat -c %.9Y /Applications)
sleep 0.01

run_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "the installed copy is opened" wait_starts 1
expect "the feed was read" [ "$(requests_for "$FEED_PATH")" -eq 1 ]
expect "no image was requested" [ "$(grep -c ' /files/' "$SERVER_LOG")" -eq 0 ]
expect "no work directory was made in /Applications" [ "$(stat -c %.9Y /Applications)" = "$before" ]
expect "the copy is unchanged" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
no_leftovers
