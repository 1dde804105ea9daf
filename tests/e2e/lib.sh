# Shared steps of the end-to-end scenarios, on top of the release site they share with the
# benchmarks (tests/support/site.sh). Sourced inside the sandbox (as root, in a throw-away
# root with private namespaces). CORVANE_BUILD_DIR names the build tree.

set -euo pipefail

SITE=/tmp/e2e
. "$(dirname "${BASH_SOURCE[0]}")/../support/site.sh"
E2E=$SITE
TOOLS=$CORVANE_BUILD_DIR/libexec/install-corvane
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
A11Y=(/usr/bin/python3 "$E2E_DIR/a11y.py")
SERVER_LOG=$E2E/server.log
ROUTES=$E2E/routes.json
INSTALLER_OUT=$E2E/installer.out
DOWNLOAD_FAILED='Corvane couldn’t be downloaded. Check your internet connection and try again.'
echo '{}' > "$ROUTES"

# make_installer_bundle STAGING: the installer as the bundle its disk image holds. What it
# finds relative to its program (the stand-in tools, the network module) travels inside the
# bundle as in the install tree: Contents/MacOS, Contents/libexec, Contents/lib.
make_installer_bundle() {
  local bundle="$1/Install Corvane.app"
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/libexec"
  cp "$BIN/install-corvane" "$bundle/Contents/MacOS/"
  cp -r "$TOOLS" "$bundle/Contents/libexec/"
  cp -r "$CORVANE_BUILD_DIR/lib" "$bundle/Contents/"
  write_info_plist "$bundle" com.corvane.InstallCorvane install-corvane 1.0
}

step() { printf "  - %s (%s s)\n" "$*" "$SECONDS"; }

# What a failing scenario saw, so the failure explains itself.
show_evidence() {
  local file
  for file in "$SERVER_LOG" "$INSTALLER_OUT" "$RECORD" "$E2E/weston.log"; do
    [ -s "$file" ] || continue
    printf -- '--- %s\n' "$file" >&2
    tail -n 40 "$file" >&2
  done
  printf -- '--- disk image mounts\n' >&2
  grep 'fuse.squashfuse' /proc/self/mountinfo >&2 || echo '(none)' >&2
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    printf -- '--- the window, through the accessibility tree\n' >&2
    a11y dump >&2 2>&1 || true
  fi
}
on_exit() {
  local status=$?
  [ $status -eq 0 ] || [ $status -eq 77 ] || show_evidence
}
trap on_exit EXIT

expect() { # expect DESCRIPTION COMMAND...
  local what=$1; shift
  "$@" || fail "$what"
}

# routes JSON: what the server does for paths (see release-server); read at every request.
routes() { printf '%s\n' "$1" > "$ROUTES"; }

# start_server: answers with the identity in $SERVER_TLS (made by make_authority by default).
start_server() {
  local tls=${SERVER_TLS:-$E2E/tls}
  "$BIN/release-server" --listen 127.0.0.1:443 --certificate "$tls/server.pem" \
    --key "$tls/server.key" --root "$SERVE" --routes "$ROUTES" --log "$SERVER_LOG" \
    > "$E2E/server.out" 2>&1 &
  SERVER_PID=$!
  eventually 5 grep -q listening "$E2E/server.out" 2>/dev/null \
    || fail "the release server did not start: $(cat "$E2E/server.out")"
}

stop_server() {
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
}

requests_for() { grep -c " $1 " "$SERVER_LOG" 2>/dev/null || true; }

# The window is real: an X server, and the accessibility tree through which the scenarios
# read and press what a user would. A run that ends on a failure is seen at once, with the
# window's contents, instead of when a time-out runs out.
WINDOW_ENV=(QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "SAMPLE_CORVANE_RECORD=$RECORD")

# start_desktop: the display given to the sandbox when it answers, else Xvfb (open to every
# local user: this network and /tmp are the sandbox's alone); and root's session bus, which
# carries the accessibility bus.
start_desktop() {
  [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 0
  if [ -n "${DISPLAY:-}" ] && ! xdpyinfo > /dev/null 2>&1; then
    step "display $DISPLAY does not answer; using Xvfb"
    unset DISPLAY
  fi
  if [ -z "${DISPLAY:-}" ]; then
    # -noreset: a server that starts afresh whenever its last client leaves (the probe
    # below) may turn away whoever connects at that moment.
    Xvfb :7 -screen 0 1024x768x24 -nolisten tcp -noreset -ac > "$E2E/xvfb.out" 2>&1 &
    export DISPLAY=:7
    eventually 10 eval 'xdpyinfo > /dev/null 2>&1' || fail "Xvfb did not start: $(cat "$E2E/xvfb.out")"
  fi
  eval "$(dbus-launch --sh-syntax)"
  export DBUS_SESSION_BUS_ADDRESS
}

# start_wayland: a Wayland desktop instead: a headless compositor (weston) and no X server,
# so Qt takes its Wayland platform plugin as it does in such a session; a session bus of its
# own carries the accessibility bus. Before the first window.
start_wayland() {
  [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "start_wayland comes before the first window"
  unset DISPLAY
  export WAYLAND_DISPLAY=wayland-e2e
  weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 --no-config \
    --log="$E2E/weston.log" > "$E2E/weston.out" 2>&1 &
  WESTON_PID=$!
  eventually 10 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" \
    || fail "weston did not start: $(cat "$E2E/weston.out" "$E2E/weston.log" 2>/dev/null)"
  WINDOW_ENV=(XDG_SESSION_TYPE=wayland "WAYLAND_DISPLAY=$WAYLAND_DISPLAY" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    "SAMPLE_CORVANE_RECORD=$RECORD")
  DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --nopidfile)
  export DBUS_SESSION_BUS_ADDRESS
}

# start_mutter: GNOME's compositor instead of weston, headless with one virtual monitor and
# no X server, which offers xdg_activation_v1 (so windows can hand the focus on with a
# token). Being headless, it has no keyboard until start_keyboard gives it one. Before the
# first window.
start_mutter() {
  [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "start_mutter comes before the first window"
  unset DISPLAY
  export WAYLAND_DISPLAY=wayland-e2e
  DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --nopidfile)
  export DBUS_SESSION_BUS_ADDRESS
  mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display="$WAYLAND_DISPLAY" \
    > "$E2E/mutter.log" 2>&1 &
  MUTTER_PID=$!
  eventually 20 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" \
    || fail "mutter did not start: $(cat "$E2E/mutter.log")"
  WINDOW_ENV=(XDG_SESSION_TYPE=wayland "WAYLAND_DISPLAY=$WAYLAND_DISPLAY" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    "SAMPLE_CORVANE_RECORD=$RECORD")
}

# start_keyboard: a keyboard for mutter's headless session (tests/e2e/mutter/keyboard.py);
# press_key presses a key on it, which goes to the window that has the focus.
start_keyboard() {
  coproc KEYBOARD { /usr/bin/python3 "$E2E_DIR/mutter/keyboard.py" 2>&1; }
  local said=
  read -r -t 20 said <&"${KEYBOARD[0]}" || true
  [ "$said" = ready ] || fail "no keyboard for mutter: $said"
}
press_key() {
  local said=
  echo key >&"${KEYBOARD[1]}"
  read -r -t 20 said <&"${KEYBOARD[0]}" || true
  [ "$said" = pressed ] || fail "the key was not pressed: $said"
}

# start_installer [PROGRAM]: the production binary (or a copy of it), unmodified, in the
# background (INSTALLER_PID).
start_installer() {
  start_desktop
  env "${WINDOW_ENV[@]}" "${1:-$BIN/install-corvane}" >> "$INSTALLER_OUT" 2>&1 &
  INSTALLER_PID=$!
}

# wait_installer: until the installer exits (status in INSTALLER_STATUS); fails at once
# should its window show a failure instead.
wait_installer() {
  local watch=0
  a11y --timeout 60 wait-exit "$INSTALLER_PID" || watch=$?
  if [ $watch -ne 0 ]; then
    kill -TERM "$INSTALLER_PID" 2>/dev/null || true
    wait "$INSTALLER_PID" || true
    [ $watch -eq 2 ] && fail "the installer shows a failure instead of finishing"
    fail "the installer did not finish within 60 s"
  fi
  INSTALLER_STATUS=0
  wait "$INSTALLER_PID" || INSTALLER_STATUS=$?
}

# run_installer [PROGRAM]: start it and wait until it exits.
run_installer() {
  start_installer "$@"
  wait_installer
}

# as_user USER: sets AS_USER to the command that runs what follows it (NAME=VALUEs, then a
# command) as USER, with USER's groups, in a plain login-like environment. A command line, not
# a function, so that a command started in the background keeps its process number.
as_user() {
  AS_USER=(setpriv --reuid="$1" --regid="$(id -g "$1")" --init-groups
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME="$(getent passwd "$1" | cut -d: -f6)" USER="$1")
}

# run_installer_as USER [PROGRAM]: the same as that user, with a plain login-like environment
# and a session bus of the user's own.
run_installer_as() {
  local user=$1
  start_desktop
  INSTALLER_STATUS=0
  as_user "$user"
  "${AS_USER[@]}" "DISPLAY=$DISPLAY" "${WINDOW_ENV[@]}" \
    dbus-run-session -- /bin/sh -c '
      "$1" & installer=$!
      shift
      env -u DISPLAY "$@" --timeout 60 wait-exit $installer || { status=$?; kill -TERM $installer; wait $installer; exit $((200 + status)); }
      wait $installer' \
      sh "${2:-$BIN/install-corvane}" "${A11Y[@]}" >> "$INSTALLER_OUT" 2>&1 || INSTALLER_STATUS=$?
  [ $INSTALLER_STATUS -ne 202 ] || fail "the installer shows a failure instead of finishing (its window is in the installer output)"
  [ $INSTALLER_STATUS -ne 201 ] || fail "the installer did not finish within 60 s"
}

# stop_installer: asks an installer left open on a failure to quit.
stop_installer() {
  kill -TERM "$INSTALLER_PID" 2>/dev/null || true
  INSTALLER_STATUS=0
  wait "$INSTALLER_PID" || INSTALLER_STATUS=$?
}

# install_administrator_helper: the helper and its action where the package puts them, the
# only place the installer asks pkexec for.
install_administrator_helper() {
  install -D -o root -g root -m 0755 "$CORVANE_BUILD_DIR/libexec/install-corvane/place-corvane" \
    /usr/libexec/install-corvane/place-corvane
  install -o root -g root -m 0644 "$CORVANE_BUILD_DIR/adminhelper/com.corvane.install-corvane.policy" \
    /usr/share/polkit-1/actions/
}

# start_polkit USER [RESULT]: a system bus and polkit daemon that answer USER's asking for the
# installer's administrator action with RESULT: YES (the default) grants it without a
# password, as if an administrator had just authenticated; NO refuses it. The helper and
# its action are installed first; this root is a throw-away overlay, so nothing of the host
# changes.
start_polkit() {
  local user=$1
  install_administrator_helper
  polkit_rule "$user" "${2:-YES}"
  mkdir -p /run/dbus
  dbus-daemon --system --nofork --nopidfile --nosyslog > "$E2E/daemons.out" 2>&1 &
  eventually 5 test -S /run/dbus/system_bus_socket || fail "the system bus did not start: $(cat "$E2E/daemons.out")"
  /usr/lib/polkit-1/polkitd --no-debug >> "$E2E/daemons.out" 2>&1 &
  eventually 10 eval 'dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q "boolean true"' \
    || fail "polkitd did not start: $(cat "$E2E/daemons.out")"
}

polkit_action() {
  sed -n 's/.*<action id="\([^"]*\)".*/\1/p' /usr/share/polkit-1/actions/com.corvane.install-corvane.policy
}

# polkit_rule USER RESULT: the rule start_polkit put in place, answering RESULT now. A running
# polkitd reads it again on its own, a moment later (see polkit_grants).
polkit_rule() {
  cat > /etc/polkit-1/rules.d/50-e2e.rules <<RULES
polkit.addRule(function(action, subject) {
    if (action.id == "$(polkit_action)" && subject.user == "$1")
        return polkit.Result.$2;
});
RULES
}

# polkit_grants USER: whether polkitd grants USER the action now (a process of USER asks).
polkit_grants() {
  setpriv --reuid="$1" --regid="$(id -g "$1")" --init-groups \
    sh -c 'exec pkcheck --action-id "$1" --process $$' sh "$(polkit_action)" > /dev/null 2>&1
}

# start_installer_as USER: run_installer_as's installer, in the background. INSTALLER_PID is
# its session bus runner, which ends with the installer; from now on `a11y` reads the
# windows of that user's session.
start_installer_as() {
  local user=$1 bus=$E2E/session-bus-$1
  start_desktop
  : > "$bus"
  chown "$user" "$bus"
  as_user "$user"
  "${AS_USER[@]}" "DISPLAY=$DISPLAY" "${WINDOW_ENV[@]}" \
    dbus-run-session -- /bin/sh -c 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1"; exec "$2"' \
      sh "$bus" "$BIN/install-corvane" >> "$INSTALLER_OUT" 2>&1 &
  INSTALLER_PID=$!
  eventually 10 test -s "$bus" || fail "the user's session bus did not start"
  A11Y_USER=$user
}

# a11y COMMAND [ARGUMENT]: reads or drives the window (see a11y.py).
# As A11Y_USER in that user's session when start_installer_as set it.
a11y() {
  if [ -z "${A11Y_USER:-}" ]; then
    "${A11Y[@]}" "$@"
    return
  fi
  # Without DISPLAY: the accessibility bus named on the display is root's, once root's
  # session has started one; the user's own is found through the user's session bus.
  as_user "$A11Y_USER"
  "${AS_USER[@]}" "DBUS_SESSION_BUS_ADDRESS=$(cat "$E2E/session-bus-$A11Y_USER")" "${A11Y[@]}" "$@"
}

installed_version() { cat "$1/Contents/Resources/version.txt" 2>/dev/null || echo none; }

# started_pid N: the process id of the Nth start.
started_pid() { grep '^started ' "$RECORD" | sed -n "${1}p" | cut -d' ' -f3; }

squashfs_mounts() { grep -c 'fuse.squashfuse' /proc/self/mountinfo || true; }

no_leftovers() {
  [ "$(squashfs_mounts)" -eq 0 ] || fail "a disk image stays mounted"
  local left kept=()
  # While the installer is open it may keep a broken download for "Try Again".
  [ "${1:-}" != while-open ] || kept=(-not -name '.install-corvane-kept-*')
  left=$(find /Applications /root/Applications /root/.cache /home /var/tmp /tmp -maxdepth 3 \
           -name '.install-corvane-*' "${kept[@]+"${kept[@]}"}" 2>/dev/null || true)
  [ -z "$left" ] || fail "work directories left: $left"
  left=$(ls -d /var/tmp/place-corvane.* /Applications/.Corvane-installing.app 2>/dev/null || true)
  [ -z "$left" ] || fail "the administrator helper left: $left"
}
