# The German scenario's twin under C.UTF-8: the sentences are the fixed English ones.
LANGUAGE_LOCALE=C.UTF-8
SAYS_INSTALLING='Installing Corvane…'
SAYS_TITLE='Install Corvane'
SAYS_DOWNLOAD_FAILED='Corvane couldn’t be downloaded. Check your internet connection and try again.'
SAYS_FAILED='Corvane couldn’t be installed.'
SAYS_DETAILS='Details'
SAYS_REPORT='Failure report'
SAYS_TRY_AGAIN='Try Again'
. "$(dirname "$0")/../in-language.sh"
