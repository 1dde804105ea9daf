# A feed as publishers write it by hand: the image's name has spaces, written into the
# address as they are, and its size is given as 0, as RSS has it for a size not known. That
# release is installed, not passed over and not refused after its download.
. "$(dirname "$0")/../lib.sh"

make_authority
make_release 2.0
mv "$SERVE/files/Corvane-2.0.dmg" "$SERVE/files/Corvane 2.0 (Intel).dmg"
FEED_LENGTH=0 write_feed "2.0:Corvane 2.0 (Intel).dmg"
expect "the feed writes the spaces and the length of 0" \
  grep -qF 'url="https://'"$HOST"'/files/Corvane 2.0 (Intel).dmg" length="0"' "$SERVE$FEED_PATH"
start_server

run_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
expect "the image was downloaded once" [ "$(requests_for '/files/Corvane%202.0%20(Intel).dmg')" -eq 1 ]
no_leftovers
