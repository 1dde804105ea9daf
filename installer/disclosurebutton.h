#pragma once

#include <QToolButton>

// The label of a section that opens and closes: an arrow pointing right when closed and
// down when open, beside the text. Checked means open, which screen readers announce.
class DisclosureButton : public QToolButton
{
    Q_OBJECT

public:
    explicit DisclosureButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
