# A fresh install goes to /Applications/Corvane.app, starts the new copy and exits 0,
# leaving nothing mounted and no work directory.
. "$(dirname "$0")/../lib.sh"

make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg:5.0"
start_server

run_installer
expect "the installer exits 0 (was $INSTALLER_STATUS)" [ "$INSTALLER_STATUS" -eq 0 ]
expect "version 2.0 is installed" [ "$(installed_version /Applications/Corvane.app)" = 2.0 ]
expect "the new copy is started" wait_starts 1
expect "the image was downloaded once" [ "$(requests_for /files/Corvane-2.0.dmg)" -eq 1 ]
no_leftovers
