#include "installer/reporttext.h"

#include <QTextDocument>

#include <cmath>
#include <memory>

ReportText::ReportText(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab leaves the text for the next control instead of being swallowed.
    setTabChangesFocus(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    // The text sits on the window's own background, like a label.
    viewport()->setAutoFillBackground(false);

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(document(), &QTextDocument::contentsChanged, this, &QWidget::updateGeometry);
}

int ReportText::heightForWidth(int width) const
{
    // Measured on a copy: the document itself follows the viewport's current width.
    const int frame = 2 * frameWidth();
    const QMargins margins = viewportMargins();
    std::unique_ptr<QTextDocument> measured(document()->clone());
    measured->setDefaultFont(font());
    measured->setTextWidth(qMax(1, width - frame - margins.left() - margins.right()));
    return int(std::ceil(measured->size().height())) + frame + margins.top() + margins.bottom();
}

QSize ReportText::sizeHint() const
{
    const int width = QTextEdit::sizeHint().width();
    return QSize(width, heightForWidth(width));
}

QSize ReportText::minimumSizeHint() const
{
    return QSize(fontMetrics().averageCharWidth(), fontMetrics().height());
}
