#pragma once

#include <QToolButton>

// The label of a section that opens and closes: an arrow pointing along the reading
// direction when closed (right, or left in right-to-left languages) and down when open,
// beside the text. Checked means open, which screen readers announce.
class DisclosureButton : public QToolButton
{
    Q_OBJECT

public:
    explicit DisclosureButton(const QString &text, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showArrow();
};
