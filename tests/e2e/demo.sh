# The demo's run, inside the sandbox (see scripts/demo): a sample release served over HTTPS
# on loopback, the installer in a real window, driven and read through the accessibility
# tree as a user with a screen reader would, with a picture of each state of the window.
#
#   demo.sh PICTURE-FOLDER
. "$(dirname "$0")/lib.sh"

pictures=$1
mkdir -p "$pictures"
summary=()
happened() { summary+=("$*"); }

# picture NAME: the installer's window as it is now.
picture() {
  local box
  box=$(a11y extents) || fail "no window to take a picture of"
  # shellcheck disable=SC2086 # x y width height
  QT_QPA_PLATFORM=xcb "$BIN/screen-grab" "$pictures/$1.png" $box || fail "could not take the picture $1"
  summary+=("    picture: $pictures/$1.png")
}

make_authority
# A release big enough for the progress bar to be seen moving while it is sent slowly.
release_staging=$E2E/demo-release
make_bundle "$release_staging/Corvane.app" 2.0
head -c 3000000 /dev/urandom > "$release_staging/Corvane.app/Contents/Resources/media.bin"
mksquashfs "$release_staging" "$SERVE/files/Corvane-2.0.dmg" -quiet -noappend -all-root >/dev/null
write_feed "2.0:Corvane-2.0.dmg:5.0"
start_server
start_desktop
happened "A release server for https://$HOST runs on 127.0.0.1:443, offering Corvane 2.0; windows show on display $DISPLAY"

routes '{"'"$FEED_PATH"'": {"status": 404}}'
start_installer
a11y wait-text "$DOWNLOAD_FAILED" > /dev/null
happened "First run: the feed answers 404, and the window says: $DOWNLOAD_FAILED"
picture 1-download-failed

routes '{"'"$FEED_PATH"'": {"body": "<rss><channel><item>"}}'
a11y press "Try Again"
a11y wait-text "Corvane couldn’t be installed." > /dev/null
a11y press Details
a11y wait-text "Failure report" > /dev/null
sleep 0.3 # the report is laid out
happened "Try Again, with a broken feed: \"Corvane couldn’t be installed.\" and the report under Details:"
while IFS= read -r line; do summary+=("      | $line"); done < <(a11y text "Failure report")
picture 2-failed-with-details

routes '{"/files/Corvane-2.0.dmg": {"file": "'"$SERVE/files/Corvane-2.0.dmg"'", "chunkSize": 65536, "chunkIntervalMs": 60}}'
a11y press "Try Again"
a11y wait-text "Installing Corvane…" > /dev/null
eventually 20 eval '[ "$(requests_for /files/Corvane-2.0.dmg)" -ge 1 ]' || fail "the download did not start"
sleep 1.5
happened "Try Again, with the feed mended: the image downloads slowly, the bar moves"
picture 3-installing

wait_installer
[ "$INSTALLER_STATUS" -eq 0 ] || fail "the installer exited with status $INSTALLER_STATUS"
wait_starts 1 || fail "Corvane was not started"
happened "The installer put Corvane $(installed_version /Applications/Corvane.app) in /Applications/Corvane.app (inside the sandbox), started it (process $(started_pid 1)) and quit with status 0"
no_leftovers
happened "Nothing is left behind: no disk image mounted, no work directory"

printf '\nWhat happened:\n'
printf '  %s\n' "${summary[@]}"
