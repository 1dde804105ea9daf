# On a Wayland desktop (a headless weston, no X server) a fresh install goes as on X11; while
# the download runs, the dock's progress for the desktop entry is sent on the session bus,
# and cleared before the installer has gone.
. "$(dirname "$0")/../lib.sh"
command -v weston > /dev/null || { echo "no weston here" >&2; exit 77; }

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
# Sent over about two seconds, so the window is read while it installs and the dock hears
# the progress rise.
image="$SERVE/files/Corvane-2.0.dmg"
routes '{"/files/Corvane-2.0.dmg": {"file": "'"$image"'", "chunkSize": '"$(( $(stat -c %s "$image") / 20 + 1 ))"', "chunkIntervalMs": 100}}'
start_server

start_wayland
dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" > "$E2E/dock.out" 2>&1 &
MONITOR_PID=$!
eventually 5 grep -q NameAcquired "$E2E/dock.out" || fail "dbus-monitor did not start: $(cat "$E2E/dock.out")"

start_installer
step "the window is shown on Wayland"
a11y wait-text "Installing Corvane…"
wait_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
no_leftovers

step "what a dock heard"
# One line for each update: the application URI, progress and progress-visible.
updates() {
  grep -A12 'member=Update' "$E2E/dock.out" \
    | sed -nE 's/^ *string "(application:[^"]*)"/\1/p; s/^ *variant +(double|boolean) +//p' | paste -d' ' - - -
}
eventually 5 eval 'updates | grep -q " false$"' || fail "no update cleared the progress: $(cat "$E2E/dock.out")"
kill "$MONITOR_PID"
expect "the updates name the desktop entry: $(updates | cut -d' ' -f1 | sort -u)" \
  [ "$(updates | cut -d' ' -f1 | sort -u)" = "application://install-corvane.desktop" ]
expect "the progress was shown, rising, then cleared last: $(updates | cut -d' ' -f2- | paste -sd,)" \
  eval 'updates | awk '"'"'$3 == "true" { shown++; if ($2 < last) exit 1; last = $2 }
                          END { exit !(shown && $3 == "false") }'"'"''
