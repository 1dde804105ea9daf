#pragma once

#include "kit/failure/installfailure.h"

#include <QString>

// The failure's sentence in the user's language; with no translation, its own English
// sentence exactly.
QString localizedMessage(const InstallFailure &failure);
