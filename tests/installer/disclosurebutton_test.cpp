/*
 * Checks the arrow and the text of DisclosureButton in both layout directions, first through its
 * arrow type and then by where the pixels fall. The button is pictured whole, without text, and
 * without text or arrow; comparing neighbouring pictures tells which columns belong to which part.
 */
#include "installer/disclosurebutton.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// The columns where `drawn` differs from `blank`, as [first, last]; {-1, -1} when none do.
std::pair<int, int> inkColumns(const QImage &drawn, const QImage &blank)
{
    int first = -1;
    int last = -1;
    // Columns are visited from left to right, so the first difference sets `first` once and each
    // later one moves `last`. One differing pixel settles a column. Both images must have the same
    // size.
    for (int x = 0; x < drawn.width(); ++x) {
        for (int y = 0; y < drawn.height(); ++y) {
            if (drawn.pixel(x, y) != blank.pixel(x, y)) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

QImage picture(DisclosureButton &button)
{
    // grab() draws the widget without it being shown; one common format makes the pixels
    // comparable.
    return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The arrow stands at the reading edge and points along the reading direction when closed;
// the text sits beside it, never under it, in both directions.
TEST(DisclosureButton, ArrowLeadsTheTextInEitherDirection)
{
    struct Row {
        const char *name;
        Qt::LayoutDirection direction;
        const char *text;
        Qt::ArrowType closed;
    };
    const Row rows[] = {
        {"left to right", Qt::LeftToRight, "Details", Qt::RightArrow},
        {"right to left", Qt::RightToLeft, "\u05E4\u05E8\u05D8\u05D9\u05DD", Qt::LeftArrow},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DisclosureButton button(QString::fromUtf8(row.text));
        button.setLayoutDirection(row.direction);
        EXPECT_EQ(button.arrowType(), row.closed);
        // Open looks the same in both directions; closing must bring back the arrow for this
        // direction.
        button.setChecked(true);
        EXPECT_EQ(button.arrowType(), Qt::DownArrow);
        button.setChecked(false);
        EXPECT_EQ(button.arrowType(), row.closed);

        // A fixed width, so that text placed at the far edge would stand clearly apart from the
        // arrow.
        const QSize size(160, button.sizeHint().height());
        button.resize(size);
        const QString text = button.text();
        const QImage withText = picture(button);
        // The parts are taken away one at a time, text first, so each pair of pictures differs in
        // a single part.
        button.setText(QString());
        const QImage arrowOnly = picture(button);
        button.setArrowType(Qt::NoArrow);
        const QImage blank = picture(button);
        button.setText(text);
        button.setArrowType(row.closed);
        button.resize(size);

        const auto [arrowFirst, arrowLast] = inkColumns(arrowOnly, blank);
        const auto [textFirst, textLast] = inkColumns(withText, arrowOnly);
        ASSERT_GE(arrowFirst, 0) << "an arrow is drawn";
        ASSERT_GE(textFirst, 0) << "the text is drawn";
        // With an icon 16 wide this is 24: the arrow must end before column 24, or from right to
        // left begin at 136 or later.
        const int room = button.iconSize().width() + 8;
        if (row.direction == Qt::LeftToRight) {
            EXPECT_LT(arrowLast, room);
            EXPECT_GT(textFirst, arrowLast);
        } else {
            EXPECT_GE(arrowFirst, size.width() - room);
            EXPECT_LT(textLast, arrowFirst);
            // Three average characters of slack allow for the gap and the shape of the letters.
            EXPECT_GE(textLast, size.width() - room - button.fontMetrics().averageCharWidth() * 3)
                << "the text follows the arrow, not the far edge";
        }
    }
}

} // namespace
