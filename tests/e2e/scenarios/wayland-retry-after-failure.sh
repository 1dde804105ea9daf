# On a Wayland desktop (a headless weston, no X server): a failure is read through the
# accessibility tree; a second launch hands its activation token to the open window and
# leaves; "Try Again", pressed through the tree, installs.
. "$(dirname "$0")/../lib.sh"
command -v weston > /dev/null || { echo "no weston here" >&2; exit 77; }

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
routes '{"'"$FEED_PATH"'": {"status": 404}}'
start_server

start_wayland
# The first window's protocol traffic shows what it asks of the compositor.
WINDOW_ENV+=(WAYLAND_DEBUG=client)
start_installer
step "the failure is shown"
a11y wait-text "$DOWNLOAD_FAILED"
a11y wait-text "Try Again"
expect "the installer stays open" kill -0 "$INSTALLER_PID"
expect "the window is a Wayland client of the compositor's shell" grep -q 'xdg_wm_base@[0-9]*\.get_xdg_surface' "$INSTALLER_OUT"

step "a second launch, with the token its launcher gave it"
second=0
env "${WINDOW_ENV[@]}" WAYLAND_DEBUG=0 XDG_ACTIVATION_TOKEN=e2e-activation-token \
  timeout 20 "$BIN/install-corvane" > "$E2E/second.out" 2>&1 || second=$?
expect "the second launch leaves at once with 0 (was $second)" [ $second -eq 0 ]
expect "the first stays open" kill -0 "$INSTALLER_PID"
expect "the second did not ask for the feed" [ "$(requests_for "$FEED_PATH")" -eq 1 ]
expect "one window" [ "$(a11y dump | grep -c "Try Again")" -eq 1 ]
if grep -q '"xdg_activation_v1"' "$INSTALLER_OUT"; then
  expect "the first window hands the token to the compositor" \
    eventually 10 grep -q 'xdg_activation_v1@[0-9]*\.activate("e2e-activation-token"' "$INSTALLER_OUT"
  step "the compositor was asked to activate the window with the token"
else
  step "this compositor offers no xdg_activation_v1: the token cannot be handed on"
fi

step "the feed is mended and Try Again pressed"
routes '{}'
a11y press "Try Again"
wait_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "the feed was asked for twice" [ "$(requests_for "$FEED_PATH")" -eq 2 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
no_leftovers
