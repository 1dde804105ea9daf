#pragma once

#include <QTextEdit>

// A read-only block of text as tall as its content, selectable with the mouse and the
// keyboard and copyable. Lines wrap at word boundaries and inside words too long for a
// line (paths, command lines), so nothing is cut off and no scroll bar appears.
class ReportText : public QTextEdit
{
    Q_OBJECT

public:
    explicit ReportText(QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
