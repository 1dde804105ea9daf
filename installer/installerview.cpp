#include "installer/installerview.h"

#include "installer/appicon.h"
#include "installer/disclosurebutton.h"
#include "installer/failuretext.h"
#include "installer/reporttext.h"
#include "installer/wrappinglabel.h"
#include "kit/run/installer.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int padding = 24;
// What a report keeps on a screen too small for all of it.
constexpr int reportMinimumLines = 3;
constexpr int spacing = 16;
constexpr int iconSize = 96;
// The disclosure's label sits closer to its report than the stack's items to each other.
constexpr int detailsSpacing = 6;
// The bar counts in thousandths of the whole, so a download moves it smoothly.
constexpr int barMaximum = 1000;
// The report's font against the window's, as a caption is to body text.
constexpr qreal captionScale = 0.85;

int barValue(double progress)
{
    // NaN and anything below 0 read as 0; a value past the whole fills the bar.
    if (!(progress > 0))
        return 0;
    return qRound(std::min(progress, 1.0) * barMaximum);
}

QFont captionFont(QFont font)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * captionScale);
    else
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * captionScale)));
    return font;
}

// Text in the palette's placeholder colour, the dimmed colour of secondary text.
QPalette dimmed(QPalette palette)
{
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, palette.color(group, QPalette::PlaceholderText));
    return palette;
}

// The accent colours of the palette, for the one button that matters.
QPalette prominent(QPalette palette)
{
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
        palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
    }
    return palette;
}

// Qt presents a plain top-level widget as a client area; screen readers look for a window,
// named by its title.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    if (className != QLatin1String(InstallerView::staticMetaObject.className()) || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    return widget->isWindow() ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}

} // namespace

InstallerView::InstallerView(Installer &installer, QWidget *parent)
    : QWidget(parent)
    , m_installer(installer)
    , m_icon(new QLabel(this))
    , m_status(new WrappingLabel(this))
    , m_progress(new QProgressBar(this))
    , m_message(new WrappingLabel(this))
    , m_details(new QWidget(this))
    //: Opens the technical failure report.
    , m_detailsToggle(new DisclosureButton(tr("Details"), m_details))
    , m_report(new ReportText(m_details))
    //: Starts the installation again after a failure.
    , m_tryAgain(new QPushButton(tr("Try Again"), this))
{
    QAccessible::installFactory(windowAccessible);

    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setPicture(appIconPicture(iconSize));
    m_icon->setFixedSize(iconSize, iconSize);
    // A name, the same in every language.
    m_icon->setAccessibleName(QStringLiteral("Corvane"));

    m_status->setObjectName(QStringLiteral("status"));
    m_status->setText(tr("Installing Corvane…"));
    m_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, barMaximum);
    m_progress->setTextVisible(false);
    //: What a screen reader calls the download's progress bar.
    m_progress->setAccessibleName(tr("Progress"));

    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_details->setObjectName(QStringLiteral("details"));
    m_detailsToggle->setObjectName(QStringLiteral("detailsToggle"));
    m_report->setObjectName(QStringLiteral("report"));
    //: What a screen reader calls the technical report under "Details".
    m_report->setAccessibleName(tr("Failure report"));
    // The report stays in English, for whoever helps the user: its lines read left to right
    // in every language.
    m_report->setLayoutDirection(Qt::LeftToRight);
    m_report->setFont(captionFont(font()));
    m_report->setPalette(dimmed(palette()));
    auto *detailsLayout = new QVBoxLayout(m_details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(detailsSpacing);
    detailsLayout->addWidget(m_detailsToggle, 0, Qt::AlignLeading);
    detailsLayout->addWidget(m_report);

    m_tryAgain->setObjectName(QStringLiteral("tryAgain"));
    m_tryAgain->setDefault(true);
    m_tryAgain->setAutoDefault(true);
    m_tryAgain->setPalette(prominent(palette()));

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);
    stack->addWidget(m_icon, 0, Qt::AlignHCenter);
    stack->addWidget(m_status);
    stack->addWidget(m_progress);
    stack->addWidget(m_message);
    stack->addWidget(m_details);
    stack->addWidget(m_tryAgain, 0, Qt::AlignHCenter);

    connect(&installer, &Installer::progressChanged, this, &InstallerView::showState);
    connect(&installer, &Installer::failureChanged, this, &InstallerView::showNewFailure);
    connect(m_detailsToggle, &DisclosureButton::toggled, this, &InstallerView::setDetailsOpen);
    // Not awaited and never disabled: the installer's own guard turns a press during a run
    // into nothing.
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_installer.install(); });

    setDetailsOpen(false);
    showState();
}

void InstallerView::showState()
{
    const std::optional<InstallFailure> &failure = m_installer.failure();
    const bool failed = failure.has_value();
    const bool hasReport = failed && failure->kind() == InstallFailure::Case::failed;
    const bool canRetry = failed && failure->kind() != InstallFailure::Case::unsupportedMacOS;

    m_status->setVisible(!failed);
    m_progress->setValue(barValue(m_installer.progress()));
    m_progress->setVisible(!failed);

    // The failure's sentence in the user's language; only the report under it stays English.
    const QString message = failed ? localizedMessage(*failure) : QString();
    m_message->setText(message);
    m_message->setVisible(failed);

    const QString report = hasReport ? failure->payload() : QString();
    if (m_report->toPlainText() != report)
        m_report->setPlainText(report);
    m_details->setVisible(hasReport);

    m_tryAgain->setAccessibleDescription(canRetry ? message : QString());
    m_tryAgain->setVisible(canRetry);

    fitToContent();
}

void InstallerView::showNewFailure()
{
    // Each failure shows its report collapsed at first.
    m_detailsToggle->setChecked(false);
    showState();
    // Keyboard and screen reader users land on the way forward.
    if (m_tryAgain->isVisibleTo(this))
        m_tryAgain->setFocus();
}

void InstallerView::setDetailsOpen(bool open)
{
    m_report->setVisible(open);
    fitToContent();
}

void InstallerView::fitToContent()
{
    // Shown and hidden items change the layout's cached sizes; the window follows at once.
    m_details->layout()->invalidate();
    m_details->updateGeometry();
    layout()->invalidate();
    resizeToContent();
}

void InstallerView::resizeToContent()
{
    QLayout *stack = layout();
    auto contentHeight = [stack] {
        return stack->hasHeightForWidth() ? stack->totalHeightForWidth(contentWidth) : stack->totalSizeHint().height();
    };
    // The window stays within the screen whatever the report says: past that the report
    // scrolls, keeping a few lines.
    const QScreen *display = screen();
    const int frame = isVisible() ? frameGeometry().height() - geometry().height() : 0;
    const int room = display ? display->availableGeometry().height() - frame : QWIDGETSIZE_MAX;
    int reportLimit = QWIDGETSIZE_MAX;
    if (m_report->isVisibleTo(this)) {
        const QMargins margins = stack->contentsMargins();
        const int whole = m_report->heightForWidth(contentWidth - margins.left() - margins.right());
        const int withWholeReport = contentHeight() - std::min(whole, m_report->maximumHeight()) + whole;
        if (withWholeReport > room)
            reportLimit = std::max(reportMinimumLines * m_report->fontMetrics().height(), whole - (withWholeReport - room));
    }
    // Set only on a change: each setting asks for a new layout, which comes back here.
    if (m_report->maximumHeight() != reportLimit) {
        m_report->setMaximumHeight(reportLimit);
        m_report->setVerticalScrollBarPolicy(reportLimit == QWIDGETSIZE_MAX ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
    // Fixed: the window takes its content's size and the user cannot change it.
    setFixedSize(contentWidth, std::min(contentHeight(), room));
    stack->activate();
}

bool InstallerView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::LayoutRequest:
        // A size hint changed (a font, a style); the window follows its content.
        resizeToContent();
        break;
    case QEvent::FontChange:
        m_report->setFont(captionFont(font()));
        break;
    case QEvent::PaletteChange:
        m_report->setPalette(dimmed(palette()));
        m_tryAgain->setPalette(prominent(palette()));
        break;
    default:
        break;
    }
    return handled;
}

void InstallerView::keyPressEvent(QKeyEvent *event)
{
    // "Try Again" is the window's default button: Return presses it wherever the focus is.
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (isReturn && plain && m_tryAgain->isVisible()) {
        m_tryAgain->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
