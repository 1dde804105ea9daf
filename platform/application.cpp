/*
 * Forwards to Qt's quit(), which ends the main loop with exit code 0.
 */
#include "platform/application.h"

#include <QCoreApplication>

namespace Application {

void terminate()
{
    QCoreApplication::quit();
}

} // namespace Application
