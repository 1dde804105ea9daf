# A user who may not write to /Applications: the placement falls back to the administrator
# helper through pkexec and polkit, first into an empty /Applications, then replacing that
# copy (which the first run started, as the user) with a newer one.
. "$(dirname "$0")/../lib.sh"

user=corvane-user
useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
expect "/Applications is root's alone" [ "$(stat -c %U:%a /Applications)" = root:755 ]
start_polkit "$user"
make_authority
make_release 2.0
make_release 3.0
start_server

# run VERSION: installs VERSION as the user and checks what stands afterwards.
run() {
  local version=$1 starts_before
  starts_before=$(starts)
  write_feed "$version:Corvane-$version.dmg"
  run_installer_as "$user"
  expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
  expect "version $version is installed" [ "$(installed_version /Applications/Corvane.app)" = "$version" ]
  expect "the administrator put it there" [ "$(stat -c %U /Applications/Corvane.app)" = root ]
  expect "no staging copy is left" [ ! -e /Applications/.Corvane-installing.app ]
  expect "no backup is left" [ ! -e "/Applications/Corvane (previous).app" ]
  expect "the new copy is started" wait_starts $((starts_before + 1))
  expect "it runs as the user, not as the administrator" \
    [ "$(stat -c %U "/proc/$(started_pid $((starts_before + 1)))")" = "$user" ]
}

step "fresh install"
run 2.0
step "replacing the copy, which is running"
run 3.0
expect "the running copy was asked to quit" grep -q '^term ' "$RECORD"
expect "nothing went to the user's Trash" [ -z "$(ls -A "$home/.local/share/Trash/files" 2>/dev/null)" ]
no_leftovers
