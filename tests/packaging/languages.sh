#!/bin/sh
# Usage: languages.sh I18N_FOLDER DESKTOP_ENTRY METAINFO POLICY
# Every language the window speaks (one .ts file each) is spoken by what the desktop shows
# of the program too: the desktop entry's name and comment, the AppStream name, summary and
# each paragraph of the description, and the polkit prompt's message.
set -eu
i18n=$1 desktop=$2 metainfo=$3 policy=$4
status=0
missing() { echo "$1: no $2"; status=1; }
paragraphs=$(grep -c '^    <p>' "$metainfo")
for ts in "$i18n"/install-corvane_*.ts; do
    lang=$(basename "$ts" .ts)
    lang=${lang#install-corvane_}
    grep -q "^Name\[$lang\]=." "$desktop" || missing "$lang" "Name in the desktop entry"
    grep -q "^Comment\[$lang\]=." "$desktop" || missing "$lang" "Comment in the desktop entry"
    grep -q "<name xml:lang=\"$lang\">" "$metainfo" || missing "$lang" "AppStream name"
    grep -q "<summary xml:lang=\"$lang\">" "$metainfo" || missing "$lang" "AppStream summary"
    [ "$(grep -c "<p xml:lang=\"$lang\">" "$metainfo")" = "$paragraphs" ] \
        || missing "$lang" "translation of each of the $paragraphs description paragraphs"
    grep -q "<message xml:lang=\"$lang\">" "$policy" || missing "$lang" "polkit message"
done
desktop-file-validate "$desktop" || status=1
appstreamcli validate --pedantic --no-net "$metainfo" > /dev/null || { appstreamcli validate --pedantic --no-net "$metainfo"; status=1; }
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" || status=1
exit $status
