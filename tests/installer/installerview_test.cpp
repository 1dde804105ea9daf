/*
 * Drives the installer window through the states a run can wait or end in, and checks what it
 * shows, where each part stands and how it answers mouse, keyboard and screen reader. Apart from
 * the tests of single labels, a FakeRuns supplies the operations of a real Installer and an
 * InstallerView shows that Installer. The order matters: failures and holds are set on the fake
 * first, then the run starts, then the window's parts are looked up by object name. The table from
 * screens() is walked twice, once in English and once for each language. Palette and made-up
 * translator belong to the whole application, so scope guards take them back.
 */
#include "installer/installerview.h"
#include "installer/failuretext.h"
#include "installer/translations.h"
#include "installer/reporttext.h"
#include "installer/wrappinglabel.h"
#include "kit/run/installer.h"
#include "tests/installer/fakeruns.h"
#include "tests/support/runtask.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSvgRenderer>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Case = InstallFailure::Case;

// The English status line. The first walk over the states expects exactly this text; the walk over
// the languages expects anything but it, which catches a text left untranslated.
const QString installing = QStringLiteral("Installing Corvane…");

// A report as the run writes it: stage, installer and system, then the error.
const QString report = QStringLiteral(
    "Unpacking Corvane failed.\n"
    "Install Corvane 1.0.0 (1), macOS Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64\n"
    "/usr/libexec/install-corvane/hdiutil attach -nobrowse -readonly -noautoopen -mountpoint "
    "/Applications/.Corvane-install-x3b9Qe/mount /Applications/.Corvane-install-x3b9Qe/Corvane-2.4.1.dmg "
    "exited with status 1: squashfuse: not a squashfs image");

// The window showing a real Installer driven by fake stages.
class ViewTest : public ::testing::Test
{
protected:
    // Starts a run that ends at once with `failure`.
    void fail(const InstallFailure &failure)
    {
        // Must be set before install(), since the run meets the failure while runTask drives it.
        fake.feedFailure = failure;
        runTask(installer.install());
    }

    // For tests that depend on keyboard focus: a window that is shown but not yet active has no
    // focused widget in Qt's eyes. It returns void because ASSERT_TRUE leaves the function with a
    // plain return.
    void showView()
    {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }

    // Finds a part of the window by object name and type together: a widget with the right name
    // but another class gives null as well, and the failure then prints the name.
    template<typename T>
    T *child(const char *name)
    {
        T *found = view.findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The order of these three is needed: members are built from top to bottom, so the installer
    // gets its operations from a finished fake and the view gets a finished installer. They are
    // destroyed in reverse, the view first.
    FakeRuns fake;
    Installer installer{fake.operations()};
    InstallerView view{installer};
};

// One state of the window and what it must show.
struct Screen {
    // The fields are filled by position in screens(), so a new field in the middle shifts the
    // meaning of each row that sets the later ones.
    const char *name; // also the screenshot's file name, when it has one
    // Empty means no failure: the run is still going, waiting in the download.
    std::optional<InstallFailure> failure;
    // Whether the test clicks the Details toggle before it looks.
    bool openDetails = false;
    bool screenshot = true;
    // Whether the toggle is expected at all. The report itself must be visible only when this and
    // openDetails are both true.
    bool details = false;
    bool tryAgain = false;
    // Lower bound for the message's height, counted in lines of its own font.
    int minMessageLines = 1;
};

// Both walks over the states share this table. Read a row as name, failure, openDetails,
// screenshot, details, tryAgain, minMessageLines: "long-message" has false, true, false, false, 3,
// so it is photographed, offers neither Details nor Try Again, and its message must be at least
// three lines tall.
std::vector<Screen> screens()
{
    // Mixes ordinary words, which wrap at spaces, with one very long hyphenated word, so the
    // message is tested with both kinds of line break.
    const QString longVersion = QStringLiteral(
        "15.4 with the Rapid Security Response (a) and the build "
        "24E248-universal-release-candidate-with-a-very-long-name");
    return {
        {"installing", std::nullopt},
        {"unsupported-macos", InstallFailure::unsupportedMacOS(QStringLiteral("13.0"))},
        {"failed", InstallFailure::failed(report), false, true, true, true},
        {"failed-details", InstallFailure::failed(report), true, true, true, true},
        {"download-failed", InstallFailure::downloadFailed(), false, true, false, true},
        {"long-message", InstallFailure::unsupportedMacOS(longVersion), false, true, false, false, 3},
        {"still-open", InstallFailure::stillOpen(), false, false, false, true},
        {"no-space", InstallFailure::noSpace(), false, false, false, true},
        {"password-cancelled", InstallFailure::passwordCancelled(), false, false, false, true},
    };
}

// Saves the window as `name`.png; on a dense screen (QT_SCALE_FACTOR=2) in "scale-2/", as
// that screen shows it.
void saveScreenshot(QWidget &window, const QString &name)
{
    // Above 1 the screen already has more pixels than the window has points, and the picture can
    // be taken as it is.
    const qreal screenScale = window.devicePixelRatioF();
    // The macro must be a string literal, because it is joined to "/" by the compiler.
    QString path = QStringLiteral(CORVANE_SCREENSHOT_DIR "/");
    QImage image;
    if (screenScale > 1) {
        // Keeps pictures of different densities apart: at a scale of 2, "failed" goes to
        // "scale-2/failed.png" below the screenshot folder.
        path += QStringLiteral("scale-%1/").arg(screenScale);
        image = window.grab().toImage();
    } else {
        // Twice the pixels of the window: the icon and the text stay sharp, as on a dense screen.
        constexpr int scale = 2;
        // A window 360 points wide gives an image 720 pixels wide.
        image = QImage(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
        // Has to come before render(): it makes the painter map one point to two pixels. Without
        // it the window would fill only the top left quarter of the image.
        image.setDevicePixelRatio(scale);
        // A new QImage holds undefined pixels, so it gets the window's background before anything
        // is drawn.
        image.fill(window.palette().color(QPalette::Window));
        window.render(&image);
    }
    path += name + QStringLiteral(".png");
    // A name may carry folders of its own, such as "de/failed" or "dark/failed-details". mkpath
    // creates the missing ones and also succeeds when the folder is already there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

// A dark desktop theme, as a desktop hands it to Qt.
QPalette darkPalette()
{
    // Takes the button colour and the window colour; Qt derives the other roles from these two.
    // The roles the test compares or that must stay readable on dark are then set by hand, for the
    // active, inactive and disabled groups alike.
    QPalette dark(QColor(0x30, 0x30, 0x30), QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// 360 wide, 24 of padding, the 96-point icon centred, 16 between the items shown, and the
// height of the content; nothing reaches past the padding.
void expectLaidOutInTheWidth(InstallerView &view)
{
    // The view must be visible before this is called, because the items are picked with
    // isVisible(), which is false for a child of a hidden window.
    EXPECT_EQ(view.width(), InstallerView::contentWidth);
    EXPECT_EQ(view.minimumSize(), view.maximumSize()) << "the user cannot resize the window";
    // Centred means (360 - 96) / 2 = 132 from the left, with the padding of 24 above.
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("icon"))->geometry(), QRect(132, 24, 96, 96));
    QList<QWidget *> shown;
    // The names stand in the order of the items from top to bottom. The gap check below compares
    // neighbours in this list, so a new item has to go in at its place. They are looked up as
    // QWidget because their classes differ.
    for (const char *name : {"status", "progress", "message", "details", "tryAgain"}) {
        QWidget *item = view.findChild<QWidget *>(QLatin1String(name));
        if (item->isVisible())
            shown << item;
    }
    // first() and last() must not be called on an empty list, so the check stops here if nothing
    // is shown.
    ASSERT_FALSE(shown.isEmpty());
    // The first item shown starts at 136, whichever it is: a hidden item leaves no gap behind.
    EXPECT_EQ(shown.first()->y(), 24 + 96 + 16);
    // QRect::bottom() is the last row inside the rectangle, one less than y plus height, hence the
    // + 1. An item at 136 with a height of 20 has its bottom at 155, so the next one starts at 155
    // + 1 + 16 = 172.
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i]->y(), shown[i - 1]->geometry().bottom() + 1 + 16) << i;
    // Ties the window's height to the last item shown, so space left over from a taller state
    // fails here.
    EXPECT_EQ(view.height(), shown.last()->geometry().bottom() + 1 + 24);
    // Left edges from 24 on and right edges up to 336; right() needs the same + 1 as bottom().
    for (QWidget *item : shown) {
        EXPECT_GE(item->x(), 24) << item->objectName().toStdString();
        EXPECT_LE(item->geometry().right() + 1, 360 - 24) << item->objectName().toStdString();
    }
}

// Renders each state to PNG and checks what the window shows and where.
TEST(InstallerViewScreens, EachStateShowsItsPartsWithinTheWidth)
{
    // Each state gets a window of its own, so nothing carries over from the row before.
    for (const Screen &screen : screens()) {
        SCOPED_TRACE(screen.name);
        FakeRuns fake;
        Installer installer(fake.operations());
        InstallerView view(installer);
        // Declared last, so it runs first when the scope ends, also when an ASSERT returns early.
        // A run still waiting in the download is let go while installer and view exist.
        const auto endRun = qScopeGuard([&fake] { fake.releaseNow(); });
        view.show();
        fake.feedFailure = screen.failure;
        installer.install(); // ends at once with the failure, or waits in the download at 0.4
        // Compares optionals: for "installing" both sides must be empty. If the run did not reach
        // the intended state, the checks below would say nothing about it.
        ASSERT_EQ(installer.failure(), screen.failure);
        if (screen.openDetails)
            view.findChild<QToolButton *>(QStringLiteral("detailsToggle"))->click();

        if (screen.screenshot)
            saveScreenshot(view, QLatin1String(screen.name));

        auto *status = view.findChild<QLabel *>(QStringLiteral("status"));
        auto *bar = view.findChild<QProgressBar *>(QStringLiteral("progress"));
        auto *message = view.findChild<WrappingLabel *>(QStringLiteral("message"));
        auto *toggle = view.findChild<QToolButton *>(QStringLiteral("detailsToggle"));
        auto *reportText = view.findChild<ReportText *>(QStringLiteral("report"));
        auto *tryAgain = view.findChild<QPushButton *>(QStringLiteral("tryAgain"));
        const bool failed = screen.failure.has_value();

        // Status and bar on one side and the message on the other exclude each other: exactly one
        // group is visible in each state.
        EXPECT_EQ(status->isVisible(), !failed);
        EXPECT_EQ(bar->isVisible(), !failed);
        EXPECT_EQ(message->isVisible(), failed);
        EXPECT_EQ(toggle->isVisible(), screen.details);
        EXPECT_EQ(reportText->isVisible(), screen.details && screen.openDetails);
        EXPECT_EQ(tryAgain->isVisible(), screen.tryAgain);

        // These texts are compared in each state, also when the widget is hidden, because text()
        // does not depend on visibility.
        EXPECT_EQ(status->text(), installing);
        EXPECT_EQ(toggle->text(), QStringLiteral("Details"));
        EXPECT_EQ(tryAgain->text(), QStringLiteral("Try Again"));
        if (failed) {
            EXPECT_EQ(message->text(), screen.failure->message());
            // Failures without details must leave the report empty, not merely hidden.
            EXPECT_EQ(reportText->toPlainText(), screen.details ? report : QString());
        } else {
            // The bar counts in thousandths: the download waits at 0.4, and 0.4 of 1000 is 400.
            EXPECT_EQ(bar->value(), 400);
            EXPECT_EQ(bar->maximum(), 1000);
        }

        expectLaidOutInTheWidth(view);

        // Wrapped, never cut: each text has at least the height its lines need.
        if (failed) {
            // heightForWidth() gives the height the text needs when wrapped at the width the label
            // really has; a smaller label would cut lines off.
            EXPECT_GE(message->height(), message->heightForWidth(message->width()));
            EXPECT_GE(message->height(), screen.minMessageLines * message->fontMetrics().height());
        }
        if (reportText->isVisible()) {
            EXPECT_GE(reportText->height(), reportText->heightForWidth(reportText->width()));
            // The report has three lines of its own before any wrapping, so three lines of its
            // font is the least it can take.
            EXPECT_GE(reportText->height(), 3 * reportText->fontMetrics().height());
        }
    }
}

// A made-up language for finding clipped text: every text of the window 40 % longer, with
// accented letters that reach above and below the line. Place markers (%1) stay as they are.
class PseudoTranslator : public QTranslator
{
public:
    // Handles only the three contexts that hold the window's own texts. For any other it returns a
    // null string, which makes Qt go on to the next translator and at last to the source text.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        const QLatin1String name(context);
        if (name != QLatin1String("InstallerView") && name != QLatin1String("InstallerApp")
            && name != QLatin1String("FailureText"))
            return {};
        // The two strings are read side by side: the letter at one position in plain becomes the
        // one at the same position in accented. Both have 16 letters and must stay equally long.
        static const QString plain = QStringLiteral("aeiouyAEIOUYcnCN");
        static const QString accented = QStringLiteral("\u00e5\u00e9\u00ee\u00f5\u00fc\u00fd\u00c5\u00c9\u00ce\u00d5\u00dc\u00dd\u00e7\u00f1\u00c7\u00d1");
        QString text = QString::fromUtf8(source);
        for (QChar &c : text) {
            const qsizetype at = plain.indexOf(c);
            if (at >= 0)
                c = accented.at(at);
        }
        // Longer words, not more of them: that is what breaks a layout.
        const qsizetype extra = (text.size() * 4 + 9) / 10;
        // The extra length is rounded up: "Try Again" has 9 characters, (9 * 4 + 9) / 10 gives 4,
        // and with the brackets the result has 15. The filler has no space, so it lengthens the
        // last word, and a missing closing bracket in a picture shows that text was cut.
        return QLatin1Char('[') + text + QString(extra, QChar(0x0121)) + QLatin1Char(']');
    }

    // A QTranslator that has loaded no file counts as empty, and Qt sends no language change when
    // an empty one is installed.
    bool isEmpty() const override { return false; }
};

// Every state in every language the window speaks, and in the made-up long one: all of it
// within the window's width and the screen, no text cut off, right-to-left languages
// mirrored with the report still reading left to right. German, Japanese and Arabic are
// photographed (in a folder of their own).
TEST(InstallerViewScreens, EachStateFitsInEveryLanguage)
{
    // The list comes from the translations themselves, so a newly shipped language is tested
    // without a change here. If it is written from right to left, the mirrored condition below has
    // to learn of it.
    QStringList languages = Translations::shipped();
    languages << QStringLiteral("pseudo");
    const QStringList photographed = {QStringLiteral("de"), QStringLiteral("ja"), QStringLiteral("ar")};
    for (const QString &language : languages) {
        SCOPED_TRACE(language.toStdString());
        PseudoTranslator pseudo;
        // Filled only for real languages and destroyed at the end of each turn, so that one
        // language's translations do not outlive it.
        std::optional<Translations> translations;
        if (language == QLatin1String("pseudo")) {
            QCoreApplication::installTranslator(&pseudo);
        } else {
            translations.emplace(QLocale(language));
            // Without this a language that has no texts of its own would be tested with those of
            // another.
            ASSERT_TRUE(translations->hasOwn());
        }
        // Runs before pseudo is destroyed, also after a failed ASSERT. In the turns of the real
        // languages pseudo was never installed, and removing it then does nothing.
        const auto removePseudo = qScopeGuard([&pseudo] { QCoreApplication::removeTranslator(&pseudo); });
        const bool mirrored = language == QLatin1String("ar") || language == QLatin1String("he");
        // Checked before any window is built: the views take their direction from the application,
        // so a wrong one would spoil all the states below.
        ASSERT_EQ(QGuiApplication::layoutDirection(), mirrored ? Qt::RightToLeft : Qt::LeftToRight);

        for (const Screen &screen : screens()) {
            SCOPED_TRACE(screen.name);
            FakeRuns fake;
            Installer installer(fake.operations());
            InstallerView view(installer);
            const auto endRun = qScopeGuard([&fake] { fake.releaseNow(); });
            view.show();
            fake.feedFailure = screen.failure;
            installer.install();
            auto *toggle = view.findChild<QToolButton *>(QStringLiteral("detailsToggle"));
            if (screen.openDetails)
                toggle->click();
            // The language becomes a folder, as in "ar/failed.png". The other languages are
            // measured but not photographed.
            if (screen.screenshot && photographed.contains(language))
                saveScreenshot(view, language + QLatin1Char('/') + QLatin1String(screen.name));

            auto *status = view.findChild<WrappingLabel *>(QStringLiteral("status"));
            auto *message = view.findChild<WrappingLabel *>(QStringLiteral("message"));
            auto *reportText = view.findChild<ReportText *>(QStringLiteral("report"));
            auto *tryAgain = view.findChild<QPushButton *>(QStringLiteral("tryAgain"));
            EXPECT_NE(status->text(), installing);
            EXPECT_NE(tryAgain->text(), QStringLiteral("Try Again"));
            if (screen.failure) {
                // Two checks are needed: the first ties the window to the localized sentence for
                // this failure, the second proves that this sentence is not simply the English
                // one.
                EXPECT_EQ(message->text(), localizedMessage(*screen.failure));
                EXPECT_NE(message->text(), screen.failure->message());
            }

            expectLaidOutInTheWidth(view);
            // frameGeometry() includes the title bar and borders, and availableGeometry() leaves
            // out panels and docks, so the whole window has to fit in the usable part of the
            // screen.
            EXPECT_LE(view.frameGeometry().height(), view.screen()->availableGeometry().height());
            // No text cut off: labels as tall as their wrapped lines, buttons as wide as
            // their text.
            for (WrappingLabel *label : {status, message}) {
                if (label->isVisible())
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
            }
            // The casts give both pointers the same type, which a braced list in a range loop
            // needs.
            for (QWidget *button : {static_cast<QWidget *>(toggle), static_cast<QWidget *>(tryAgain)}) {
                if (button->isVisible())
                    EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
            }

            // Mirrored: the disclosure sits at the reading edge, its arrow pointing on; the
            // English report keeps reading left to right.
            EXPECT_EQ(view.layoutDirection(), mirrored ? Qt::RightToLeft : Qt::LeftToRight);
            // The toggle's position is relative to the details container. From left to right it
            // starts at 0; mirrored, its right edge has to meet the container's width.
            if (toggle->isVisible()) {
                const int details = view.findChild<QWidget *>(QStringLiteral("details"))->width();
                if (mirrored)
                    EXPECT_EQ(toggle->geometry().right() + 1, details);
                else
                    EXPECT_EQ(toggle->x(), 0);
                // A closed arrow points in the reading direction, so it flips when mirrored; an
                // open one points down in both cases.
                const Qt::ArrowType closed = mirrored ? Qt::LeftArrow : Qt::RightArrow;
                EXPECT_EQ(toggle->arrowType(), screen.openDetails ? Qt::DownArrow : closed);
            }
            // Holds in each language, also in the mirrored ones, where the window around the
            // report runs the other way.
            EXPECT_EQ(reportText->layoutDirection(), Qt::LeftToRight);
            if (reportText->isVisible())
                EXPECT_EQ(reportText->toPlainText(), report) << "the report stays in English";
        }
    }
}

// Long words are broken inside rather than run past the edge.
TEST(InstallerViewScreens, AWordWiderThanTheWindowWraps)
{
    WrappingLabel label;
    // 200 letters without a space leave no ordinary place for a line break.
    const QString word(200, QLatin1Char('x'));
    label.setText(word);
    const int line = label.fontMetrics().height();
    EXPECT_GE(label.heightForWidth(300), 2 * line);
    // The counterpart to the check above: with plenty of room the same word takes a single line,
    // so the height really follows the width and is not just always large.
    EXPECT_LT(label.heightForWidth(100000), 2 * line);

    ReportText text;
    // The slashes allow a break near the start, but the long word after them still has to be
    // broken inside.
    text.setPlainText(QStringLiteral("/Applications/") + word);
    EXPECT_GE(text.heightForWidth(300), 2 * text.fontMetrics().height());
}

// A right-to-left sentence that opens with a Latin name ("Corvane …" in Hebrew) still reads
// right to left: the name stands at the right, where the sentence begins. Here the "name" is
// a run of W, far more ink than the Hebrew word after it, so the side it stands on shows.
TEST(InstallerViewScreens, AMirroredSentenceOpeningWithALatinNameReadsRightToLeft)
{
    const QString sentence = QStringLiteral("WWWWWWWWWW \u05D0\u05D1.");
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        WrappingLabel label;
        // Centred, so the line as a whole stands in the same place in both directions and only the
        // order of the words inside it differs.
        label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label.setLayoutDirection(direction);
        label.setText(sentence);
        label.resize(400, label.heightForWidth(400));
        const QImage image = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The top left corner is taken as background; each pixel with another grey value counts as
        // ink.
        const int background = qGray(image.pixel(0, 0));
        double ink = 0;
        double moment = 0;
        // Start values outside the image, so that the first inked pixel sets both ends.
        int first = image.width();
        int last = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int here = std::abs(qGray(image.pixel(x, y)) - background);
                if (here == 0)
                    continue;
                ink += here;
                // Sums the columns weighted by darkness. Divided by the total ink this gives the
                // column where the text has its centre of weight.
                moment += double(here) * x;
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
        // Also keeps the division below from dividing by zero when nothing was drawn.
        ASSERT_GT(ink, 0);
        // Halfway between the outermost inked columns. If the ink runs from 100 to 300, this is
        // 200; with the heavy run of W at the right the centre of weight lies above 200, at the
        // left below it.
        const double middle = (first + last) / 2.0;
        if (direction == Qt::RightToLeft)
            EXPECT_GT(moment / ink, middle) << "the Latin name at the right";
        else
            EXPECT_LT(moment / ink, middle) << "the Latin name at the left";
    }
}

// The icon is drawn for the screen's pixels, not enlarged from a smaller picture: on a dense
// screen it is as sharp as the drawing itself.
TEST(InstallerViewScreens, TheIconIsDrawnForTheScreensPixels)
{
    FakeRuns fake;
    Installer installer(fake.operations());
    InstallerView view(installer);
    view.show();
    auto *icon = view.findChild<QLabel *>(QStringLiteral("icon"));
    const qreal scale = icon->devicePixelRatioF();
    const QImage shown = icon->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // At a scale of 2 the grabbed icon must be 192 by 192 pixels. The loops below read both images
    // at the same coordinates, so the sizes have to match.
    ASSERT_EQ(shown.size(), QSize(96, 96) * scale);

    // The drawing itself at the screen's pixels, on the window's background.
    QImage drawn(shown.size(), QImage::Format_ARGB32_Premultiplied);
    // The grabbed icon includes the window behind its transparent parts, so the comparison image
    // needs the same background.
    drawn.fill(view.palette().color(QPalette::Window));
    {
        // The inner block ends the painter before the pixels of the image are read.
        QPainter painter(&drawn);
        QSvgRenderer(QStringLiteral(":/install-corvane.svg")).render(&painter, QRectF(QPointF(), shown.size()));
    }
    qsizetype differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            // The largest difference in any one channel, out of 255. Up to 16 is let through,
            // which leaves room for small differences in smoothing at the edges.
            const int most = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            if (most > 16)
                ++differing;
        }
    }
    // One pixel in a thousand may differ: 9 of 9216 at a scale of 1, 36 of 36864 at a scale of 2.
    // An enlarged picture would be soft along all its edges and exceed that.
    EXPECT_LE(differing, shown.width() * shown.height() / 1000) << "at scale " << scale;
}

// A desktop that turns dark while the window is open: the texts take the theme's colours,
// the report stays dimmed against the new background, and the button its accent.
TEST(InstallerViewScreens, ADarkThemeReachesEveryText)
{
    // The palette belongs to the application, so without putting it back the tests that run later
    // would be dark as well.
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
    FakeRuns fake;
    Installer installer(fake.operations());
    InstallerView view(installer);
    view.show();
    fake.feedFailure = InstallFailure::failed(report);
    // The report is opened before the theme changes, so the widgets have to take over the new
    // colours while they are on show.
    runTask(installer.install());
    view.findChild<QToolButton *>(QStringLiteral("detailsToggle"))->click();

    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);
    // Delivers the events still waiting in the queue, so that the picture and the checks see the
    // window after the change.
    QCoreApplication::sendPostedEvents();
    saveScreenshot(view, QStringLiteral("dark/failed-details"));

    auto *message = view.findChild<WrappingLabel *>(QStringLiteral("message"));
    auto *reportText = view.findChild<ReportText *>(QStringLiteral("report"));
    auto *tryAgain = view.findChild<QPushButton *>(QStringLiteral("tryAgain"));
    EXPECT_EQ(view.palette().color(QPalette::Window), dark.color(QPalette::Window));
    EXPECT_EQ(message->palette().color(QPalette::WindowText), dark.color(QPalette::WindowText));
    // The dimming comes from the theme: the report uses the placeholder colour as its text colour.
    // A colour computed once from the light theme would fail here.
    EXPECT_EQ(reportText->palette().color(QPalette::Text), dark.color(QPalette::PlaceholderText));
    EXPECT_EQ(reportText->palette().color(QPalette::Base), dark.color(QPalette::Base));
    // The accent is the theme's highlight colour used as the button's background, and the button's
    // text has to change with it to stay readable.
    EXPECT_EQ(tryAgain->palette().color(QPalette::Button), dark.color(QPalette::Highlight));
    EXPECT_EQ(tryAgain->palette().color(QPalette::ButtonText), dark.color(QPalette::HighlightedText));
}

// What the user reads, byte for byte: one line, typographic apostrophes (U+2019).
TEST_F(ViewTest, EachFailureShowsItsOwnSentence)
{
    const std::pair<InstallFailure, const char *> rows[] = {
        {InstallFailure::unsupportedMacOS(QStringLiteral("13.0")), "Corvane needs macOS 13.0 or later."},
        {InstallFailure::failed(report), "Corvane couldn\u2019t be installed."},
        {InstallFailure::downloadFailed(),
         "Corvane couldn\u2019t be downloaded. Check your internet connection and try again."},
        {InstallFailure::stillOpen(), "Corvane is still open. Quit it to finish installing."},
        {InstallFailure::noSpace(), "There isn\u2019t enough space on this Mac to install Corvane."},
        {InstallFailure::passwordCancelled(), "Corvane needs an administrator\u2019s password to install on this Mac."},
    };
    // One window goes through all the failures in turn, so each sentence also has to replace the
    // one before.
    view.show();
    for (const auto &[failure, sentence] : rows) {
        SCOPED_TRACE(sentence);
        fail(failure);
        EXPECT_EQ(child<WrappingLabel>("message")->text(), QString::fromUtf8(sentence));
    }
}

// Opens, copies, closes and opens the report again in one window, comparing the height with the
// collapsed one measured at the start.
TEST_F(ViewTest, DetailsOpenTheCopyableReportAndGrowTheWindow)
{
    view.show();
    fail(InstallFailure::failed(report));
    auto *toggle = child<QToolButton>("detailsToggle");
    auto *reportText = child<ReportText>("report");
    const int collapsed = view.height();
    EXPECT_FALSE(reportText->isVisible());

    toggle->click();
    EXPECT_TRUE(reportText->isVisible());
    EXPECT_GT(view.height(), collapsed);
    EXPECT_EQ(view.width(), InstallerView::contentWidth);
    EXPECT_TRUE(reportText->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    // Selected and copied with the keyboard alone.
    reportText->setFocus();
    // Ctrl+A and Ctrl+C go to the report itself, and the clipboard must then hold the whole text
    // with its line breaks.
    QTest::keyClick(reportText, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(reportText, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), report);
    // Ctrl+Home drops the selection and goes to the start; Shift+End then selects to the end of
    // the line as displayed. The first line is short enough not to wrap, so that is the whole
    // sentence.
    QTest::keyClick(reportText, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(reportText, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(reportText, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Unpacking Corvane failed."));

    toggle->click();
    EXPECT_FALSE(reportText->isVisible());
    // Opening and closing must cancel out exactly; any leftover height would show as an empty
    // strip below the button.
    EXPECT_EQ(view.height(), collapsed);

    // The next failure shows its report collapsed again.
    toggle->click();
    // The report is open at this moment, so the new failure has to close it and also uncheck the
    // toggle, or the next click would do the opposite of what is shown.
    fail(InstallFailure::failed(QStringLiteral("Reading the list of releases failed.\nsecond")));
    EXPECT_FALSE(reportText->isVisible());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(reportText->toPlainText(), QStringLiteral("Reading the list of releases failed.\nsecond"));
}

TEST_F(ViewTest, TheWindowStaysWithinTheScreenWhateverTheText)
{
    showView();
    // The limit is read from the screen the window is on, so the test holds on displays of any
    // size.
    const int screenHeight = view.screen()->availableGeometry().height();
    QString longReport = QStringLiteral("Reading the list of releases failed.\n");
    for (int line = 0; line < 400; ++line)
        longReport += QStringLiteral("Opening and ending tag mismatch: sparkle:version line %1 and item\n").arg(line);
    // 401 lines, meant to be taller than the screen; the window has to stop growing and let the
    // report scroll instead.
    fail(InstallFailure::failed(longReport));
    const int collapsed = view.height();
    child<QToolButton>("detailsToggle")->click();
    auto *reportText = child<ReportText>("report");
    EXPECT_LE(view.frameGeometry().height(), screenHeight);
    EXPECT_GT(view.height(), collapsed);
    // All of it is still there to read and copy.
    QScrollBar *bar = reportText->verticalScrollBar();
    // A maximum above zero means that the text is taller than the visible part and can be
    // scrolled.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(reportText->toPlainText(), longReport);

    // A short report afterwards takes the window back to its content's size.
    child<QToolButton>("detailsToggle")->click();
    fail(InstallFailure::failed(report));
    child<QToolButton>("detailsToggle")->click();
    // QWIDGETSIZE_MAX is Qt's value for no limit. A limit left over from the long report would
    // show here, even where the short report happens to fit under it.
    EXPECT_EQ(reportText->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(reportText->height(), reportText->heightForWidth(reportText->width()));

    // 20480 digits without a space. The message has no scroll bar to check here; the test asks
    // only that the window stays within the screen.
    fail(InstallFailure::unsupportedMacOS(QString(20 * 1024, QLatin1Char('7'))));
    EXPECT_LE(view.frameGeometry().height(), screenHeight);
}

// The ways a person presses "Try Again".
struct Press {
    // Names the way in the trace, so a failure tells which of them broke.
    const char *name;
    // Gets the view of the running test; the parts are looked up at the moment of pressing.
    std::function<void(InstallerView &view)> press;
};

TEST_F(ViewTest, TryAgainStartsANewRunShowingTheBarAtZero)
{
    // Only the first way is a mouse click. The keyboard ways check that Return and Enter start a
    // run wherever the focus is: on the widget that has it by itself, on the toggle, or in the
    // report, which could otherwise keep the key. The last way goes through the accessibility
    // interface alone.
    const std::vector<Press> presses = {
        {"mouse", [](InstallerView &v) {
             QTest::mouseClick(v.findChild<QPushButton *>(QStringLiteral("tryAgain")), Qt::LeftButton);
         }},
        {"Return where the focus lands", [](InstallerView &v) { QTest::keyClick(v.focusWidget(), Qt::Key_Return); }},
        {"Return in Details", [](InstallerView &v) {
             auto *toggle = v.findChild<QToolButton *>(QStringLiteral("detailsToggle"));
             toggle->setFocus();
             QTest::keyClick(toggle, Qt::Key_Return);
         }},
        {"Enter in the report", [](InstallerView &v) {
             v.findChild<QToolButton *>(QStringLiteral("detailsToggle"))->click();
             auto *text = v.findChild<ReportText *>(QStringLiteral("report"));
             text->setFocus();
             QTest::keyClick(text, Qt::Key_Enter, Qt::KeypadModifier);
         }},
        {"screen reader", [](InstallerView &v) {
             QAccessibleInterface *button =
                 QAccessible::queryAccessibleInterface(v.findChild<QPushButton *>(QStringLiteral("tryAgain")));
             button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    // The ways that use the keyboard need an active window.
    showView();
    for (const Press &press : presses) {
        SCOPED_TRACE(press.name);
        // A run that got to 0.4 of the download, then failed with a report.
        fake.holdAtFeed = false;
        // The round before left a failure here that would end this run before the download began.
        fake.feedFailure.reset();
        fake.downloadFailure = InstallFailure::failed(report);
        installer.install();
        fake.release();
        ASSERT_TRUE(waitUntil([&] { return installer.hasFailure(); }));
        // The progress stays at 0.4 after the failure. That makes the later check for 0 mean
        // something: the new run really has to reset the bar.
        ASSERT_EQ(installer.progress(), 0.4);
        // Stops the coming run at its start, so the window can be looked at before any progress
        // arrives.
        fake.holdAtFeed = true;
        const int runsBefore = fake.runs;

        press.press(view);

        // Waits for the run to begin, since the press may not start it at once; the next line then
        // makes sure that it was only one.
        ASSERT_TRUE(waitUntil([&] { return fake.runs > runsBefore; }));
        EXPECT_EQ(fake.runs, runsBefore + 1);
        EXPECT_TRUE(child<QLabel>("status")->isVisible());
        EXPECT_TRUE(child<QProgressBar>("progress")->isVisible());
        EXPECT_EQ(child<QProgressBar>("progress")->value(), 0);
        EXPECT_FALSE(child<QWidget>("message")->isVisible());
        EXPECT_FALSE(child<QWidget>("tryAgain")->isVisible());
        // Ends the held run with a failure before the next round, which needs an installer that is
        // free to start again. The button is also back on show by then.
        fake.feedFailure = InstallFailure::downloadFailed();
        fake.release();
        ASSERT_TRUE(waitUntil([&] { return installer.hasFailure(); }));
    }
}

TEST_F(ViewTest, TryAgainPressedTwiceQuicklyStartsOneRun)
{
    view.show();
    fail(InstallFailure::downloadFailed());
    // Keeps the second run going, so the second click falls while it is still under way. The first
    // run has already ended.
    fake.holdAtFeed = true;
    auto *tryAgain = child<QPushButton>("tryAgain");

    tryAgain->click();
    tryAgain->click();

    // One run from fail() and one from the two clicks together.
    EXPECT_EQ(fake.runs, 2);
    EXPECT_TRUE(tryAgain->isEnabled()) << "the button never disables itself";
    fake.release();
    ASSERT_TRUE(waitUntil([&] { return installer.hasFailure(); }));
    // Counted again after the run has ended, in case the second click was only put off until then.
    EXPECT_EQ(fake.runs, 2);
}

TEST_F(ViewTest, ReturnDoesNothingWithoutTryAgain)
{
    view.show();
    fail(InstallFailure::unsupportedMacOS(QStringLiteral("13.0")));
    QTest::keyClick(&view, Qt::Key_Return);
    // The one run is that of fail(). This failure offers no Try Again, so Return must not start
    // another through the hidden button.
    EXPECT_EQ(fake.runs, 1);
}

// What a screen reader finds: the role and name of each element, the bar's value, and
// nothing of what is hidden.
TEST_F(ViewTest, EveryStateReadsOutToAScreenReader)
{
    showView();
    // Goes through the same interface that assistive software uses, so the checks cover what is
    // announced and not just what the widget stores.
    const auto accessible = [&](const char *name) {
        return QAccessible::queryAccessibleInterface(child<QWidget>(name));
    };
    // The run waits in the download, which leaves the bar at 0.4 for the checks below.
    installer.install();
    EXPECT_EQ(accessible("icon")->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible("icon")->text(QAccessible::Name), QStringLiteral("Corvane"));
    EXPECT_EQ(accessible("status")->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible("status")->text(QAccessible::Name), installing);
    QAccessibleInterface *bar = accessible("progress");
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    // Only asks that the bar has a name, leaving its wording free.
    EXPECT_FALSE(bar->text(QAccessible::Name).isEmpty());
    ASSERT_NE(bar->valueInterface(), nullptr);
    // Compares the share, not the raw value, so the check does not depend on the bar's scale.
    EXPECT_EQ(bar->valueInterface()->currentValue().toDouble() / bar->valueInterface()->maximumValue().toDouble(), 0.4);
    // Hidden parts can still be queried; what counts is that they are marked as invisible.
    EXPECT_TRUE(accessible("message")->state().invisible);
    EXPECT_TRUE(accessible("tryAgain")->state().invisible);

    // Set while the run waits, so it takes effect when the download is released.
    fake.downloadFailure = InstallFailure::failed(report);
    fake.release();
    ASSERT_TRUE(waitUntil([&] { return installer.hasFailure(); }));
    // Opened so that the toggle reports itself as checked and the report is on show when it is
    // queried.
    child<QToolButton>("detailsToggle")->click();
    EXPECT_TRUE(accessible("status")->state().invisible);
    EXPECT_TRUE(accessible("progress")->state().invisible);
    EXPECT_EQ(accessible("message")->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible("message")->text(QAccessible::Name),
              QStringLiteral("Corvane couldn’t be installed."));
    EXPECT_EQ(accessible("detailsToggle")->text(QAccessible::Name), QStringLiteral("Details"));
    EXPECT_TRUE(accessible("detailsToggle")->state().checked);
    QAccessibleInterface *reportText = accessible("report");
    // The report needs a name besides its text, so that a listener knows what the field is before
    // it is read out.
    EXPECT_FALSE(reportText->text(QAccessible::Name).isEmpty());
    // Read-only and focusable belong together: the text cannot be changed, but it can be reached
    // with the keyboard to read and copy it.
    EXPECT_TRUE(reportText->state().readOnly);
    EXPECT_TRUE(reportText->state().focusable);
    ASSERT_NE(reportText->textInterface(), nullptr);
    // Reads from the first to the last character and must get the full report, the same text that
    // is copied.
    EXPECT_EQ(reportText->textInterface()->text(0, reportText->textInterface()->characterCount()), report);
    QAccessibleInterface *tryAgain = accessible("tryAgain");
    EXPECT_EQ(tryAgain->role(), QAccessible::Button);
    EXPECT_EQ(tryAgain->text(QAccessible::Name), QStringLiteral("Try Again"));
    // The default button is the one that Return presses, so this state tells a listener what the
    // key will do.
    EXPECT_TRUE(tryAgain->state().defaultButton);
    EXPECT_TRUE(tryAgain->state().focused) << "the focus lands on the way forward";
}

} // namespace
