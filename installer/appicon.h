#pragma once

#include <QIcon>
#include <QPicture>

// The installer's own icon, kept as SVG in the application's resources.
QIcon appIcon();

// The icon filling a square of `size` points, recorded as drawing commands rather than
// pixels, so it is drawn crisp at whatever pixel density it lands on.
QPicture appIconPicture(int size);
