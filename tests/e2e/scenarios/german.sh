# A German desktop (de_DE.UTF-8): the window speaks German, "Erneut versuchen" is pressed by
# that name through the accessibility tree, and the install goes through.
LANGUAGE_LOCALE=de_DE.UTF-8
SAYS_INSTALLING='Corvane wird installiert …'
SAYS_TITLE='Corvane installieren'
SAYS_DOWNLOAD_FAILED='Corvane konnte nicht heruntergeladen werden. Überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.'
SAYS_FAILED='Corvane konnte nicht installiert werden.'
SAYS_DETAILS='Details'
SAYS_REPORT='Fehlerbericht'
SAYS_TRY_AGAIN='Erneut versuchen'
. "$(dirname "$0")/../in-language.sh"
