#include "installer/disclosurebutton.h"

#include <QEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>

DisclosureButton::DisclosureButton(const QString &text, QWidget *parent)
    : QToolButton(parent)
{
    setText(text);
    setCheckable(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    showArrow();
    connect(this, &QToolButton::toggled, this, &DisclosureButton::showArrow);
}

void DisclosureButton::showArrow()
{
    // Styles draw arrows as named, never mirrored: closed points where the text reads on.
    const Qt::ArrowType closed = layoutDirection() == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow;
    setArrowType(isChecked() ? Qt::DownArrow : closed);
}

void DisclosureButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        showArrow();
}

void DisclosureButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Open shows in the arrow alone; a checked tool button would be drawn pressed in.
    option.state &= ~QStyle::State_On;

    // The panel alone: styles put the arrow of a text-beside button on the left in every
    // direction, over the text of a right-to-left one, so arrow and text are placed here.
    QStyleOptionToolButton panel = option;
    panel.text.clear();
    panel.icon = QIcon();
    panel.arrowType = Qt::NoArrow;
    panel.features &= ~QStyleOptionToolButton::Arrow;
    painter.drawComplexControl(QStyle::CC_ToolButton, panel);

    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const QRect content = rect().adjusted(frame, frame, -frame, -frame);
    // As wide as QToolButton reserves for an arrow beside text.
    const int arrowWidth = iconSize().width() + 4;
    const QRect arrowSpace(content.left(), content.top(), arrowWidth, content.height());
    QRect textSpace = content;
    textSpace.setLeft(content.left() + arrowWidth);

    QStyleOption arrow(option);
    arrow.rect = QStyle::visualRect(option.direction, content, QRect(QPoint(), iconSize()).translated(arrowSpace.topLeft()));
    arrow.rect.moveTop(content.top() + (content.height() - iconSize().height()) / 2);
    if (arrowType() != Qt::NoArrow) {
        const QStyle::PrimitiveElement element = arrowType() == Qt::DownArrow ? QStyle::PE_IndicatorArrowDown
            : arrowType() == Qt::LeftArrow                                     ? QStyle::PE_IndicatorArrowLeft
                                                                               : QStyle::PE_IndicatorArrowRight;
        painter.drawPrimitive(element, arrow);
    }

    const Qt::Alignment alignment = QStyle::visualAlignment(option.direction, Qt::AlignLeft | Qt::AlignVCenter);
    painter.drawItemText(QStyle::visualRect(option.direction, content, textSpace), int(alignment), palette(),
                         isEnabled(), text(), QPalette::ButtonText);
}
