#include "installer/failuretext.h"

#include <QCoreApplication>

namespace {

class FailureText
{
    Q_DECLARE_TR_FUNCTIONS(FailureText)

public:
    static QString message(const InstallFailure &failure)
    {
        switch (failure.kind()) {
        case InstallFailure::Case::unsupportedMacOS:
            //: %1 is a version of macOS, such as 13.0. "Corvane" and "macOS" are names.
            return tr("Corvane needs macOS %1 or later.").arg(failure.payload());
        case InstallFailure::Case::failed:
            //: Shown above the failure report, which stays in English.
            return tr("Corvane couldn’t be installed.");
        case InstallFailure::Case::downloadFailed:
            return tr("Corvane couldn’t be downloaded. Check your internet connection and try again.");
        case InstallFailure::Case::stillOpen:
            //: The application being installed is running and did not quit when asked.
            return tr("Corvane is still open. Quit it to finish installing.");
        case InstallFailure::Case::noSpace:
            //: "Mac" is the computer.
            return tr("There isn’t enough space on this Mac to install Corvane.");
        case InstallFailure::Case::passwordCancelled:
            //: The user dismissed the password prompt.
            return tr("Corvane needs an administrator’s password to install on this Mac.");
        }
        Q_UNREACHABLE();
    }
};

} // namespace

QString localizedMessage(const InstallFailure &failure)
{
    return FailureText::message(failure);
}
