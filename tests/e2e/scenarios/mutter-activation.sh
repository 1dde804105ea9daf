# On GNOME's compositor (a headless mutter, which offers xdg_activation_v1): the window
# shows a failure, another window takes the focus, and a second launch from a launcher
# hands over the token the compositor gave that launcher for the user's key press; the
# first window becomes the active one, and stays the only one. A made-up token moves
# nothing. "Try Again" then installs.
. "$(dirname "$0")/../lib.sh"
command -v mutter > /dev/null || { echo "no mutter here" >&2; exit 77; }

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
routes '{"'"$FEED_PATH"'": {"status": 404}}'
start_server

start_mutter
start_keyboard
WINDOW_ENV+=(WAYLAND_DEBUG=client)
start_installer
step "the failure is shown, in the active window"
a11y wait-text "$DOWNLOAD_FAILED"
a11y wait-active
expect "the compositor offers xdg_activation_v1" grep -q '"xdg_activation_v1"' "$INSTALLER_OUT"

step "a launcher's window takes the focus"
env GDK_BACKEND=wayland /usr/bin/python3 "$E2E_DIR/mutter/launcher.py" \
  env "${WINDOW_ENV[@]}" WAYLAND_DEBUG=0 "$BIN/install-corvane" > "$E2E/launcher.out" 2>&1 &
LAUNCHER_PID=$!
a11y wait-inactive

step "a second launch with a made-up token changes nothing"
second=0
env "${WINDOW_ENV[@]}" WAYLAND_DEBUG=0 XDG_ACTIVATION_TOKEN=made-up-token \
  timeout 20 "$BIN/install-corvane" > "$E2E/second.out" 2>&1 || second=$?
expect "the second launch leaves at once with 0 (was $second)" [ $second -eq 0 ]
expect "the first window handed the made-up token on" \
  eventually 10 grep -q 'xdg_activation_v1@[0-9]*\.activate("made-up-token"' "$INSTALLER_OUT"
sleep 1
expect "the first window did not take the focus" a11y --timeout 0 wait-inactive

step "the launcher starts the installer again with the token for a key press"
# The keyboard's first key may only bring the focus to the launcher's toolkit: press until it
# launches.
for _ in 1 2 3; do
  press_key
  eventually 3 grep -q '^launched' "$E2E/launcher.out" && break
done
grep -q '^launched' "$E2E/launcher.out" || fail "the launcher did not launch: $(cat "$E2E/launcher.out")"
token=$(sed -n 's/^token //p' "$E2E/launcher.out")
expect "the compositor gave the launcher a token" [ -n "$token" ]
expect "the second launch leaves with 0" grep -q '^launched 0$' "$E2E/launcher.out"
expect "the first window hands the token to the compositor" \
  eventually 10 grep -qF "xdg_activation_v1@" "$INSTALLER_OUT"
expect "the first window asks for activation with the launcher's token" \
  grep -qF ".activate(\"$token\"" "$INSTALLER_OUT"
a11y wait-active
expect "one window" [ "$(a11y dump | grep -c "Try Again")" -eq 1 ]
expect "the second did not ask for the feed" [ "$(requests_for "$FEED_PATH")" -eq 1 ]
kill "$LAUNCHER_PID" 2>/dev/null || true

step "the feed is mended and Try Again pressed"
routes '{}'
a11y press "Try Again"
wait_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
no_leftovers
