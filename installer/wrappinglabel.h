#pragma once

#include <QLabel>
#include <QTextLayout>

// A label whose plain text wraps at word boundaries and, for a word wider than a line,
// inside the word, so no part of the text is ever cut off. QLabel's own word wrap lets a
// long word run past the edge.
class WrappingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out in lines of the given width; gives the height it takes.
    qreal layOut(QTextLayout &layout, qreal width) const;
};
