/*
 * Serves one SVG resource both as an icon and as recorded drawing commands.
 */
#include "installer/appicon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

QString iconPath()
{
    return QStringLiteral(":/install-corvane.svg");
}

} // namespace

QIcon appIcon()
{
    return QIcon(iconPath());
}

QPicture appIconPicture(int size)
{
    QSvgRenderer renderer(iconPath());
    QPicture picture;
    {
        // Leaving this scope ends the painter, which completes the recording.
        QPainter painter(&picture);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    // Keeps the full square even where the drawing leaves margins.
    picture.setBoundingRect(QRect(0, 0, size, size));
    return picture;
}
