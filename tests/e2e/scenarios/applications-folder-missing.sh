# No /Applications on a machine that never installed the package: the run fails with a
# report that names the missing folder, and leaves nothing behind.
. "$(dirname "$0")/../lib.sh"

umount /Applications
rmdir /Applications
make_authority
make_release 2.0
write_feed "2.0:Corvane-2.0.dmg"
start_server

start_installer
a11y wait-text "Corvane couldn’t be installed."
a11y press Details
report=$(a11y text "Failure report")
printf '%s\n' "$report" | sed 's/^/    /'
expect "the report names the stage" grep -qx "Putting Corvane in /Applications failed." <<<"$report"
expect "the report says that /Applications does not exist" grep -q "the folder /Applications does not exist" <<<"$report"
stop_installer
expect "/Applications was not made" [ ! -e /Applications ]
no_leftovers
