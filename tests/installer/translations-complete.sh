#!/bin/sh
# Usage: translations-complete.sh LUPDATE SOURCE_FOLDER
# Runs lupdate over the window's code into copies of its .ts files and fails when any text
# is untranslated, new, or no longer in the code.
set -eu
lupdate=$1
sources=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sources"/i18n/*.ts "$work"/
"$lupdate" -silent "$sources" -locations none -ts "$work"/*.ts
status=0
for ts in "$work"/*.ts; do
    name=$(basename "$ts")
    # Unfinished: new or never translated; vanished/obsolete: no longer in the code.
    if grep -nE 'type="(unfinished|vanished|obsolete)"|<translation></translation>' "$ts" >"$work/found"; then
        echo "$name:" && cat "$work/found"
        status=1
    fi
done
exit $status
