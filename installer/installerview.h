#pragma once

#include <QWidget>

class Installer;
class QLabel;
class QProgressBar;
class QPushButton;
class DisclosureButton;
class ReportText;
class WrappingLabel;

// Everything the user sees: the icon and either the running install or the failure that
// ended the last run. It shows the installer's `progress` and `failure` and nothing else,
// re-derived on every change; its one action, "Try Again", starts a new run.
class InstallerView : public QWidget
{
    Q_OBJECT

public:
    explicit InstallerView(Installer &installer, QWidget *parent = nullptr);

    // The fixed width of the content, in points.
    static constexpr int contentWidth = 360;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showState();
    void showNewFailure();
    void setDetailsOpen(bool open);
    void fitToContent();
    void resizeToContent();

    Installer &m_installer;
    QLabel *m_icon;
    WrappingLabel *m_status;
    QProgressBar *m_progress;
    WrappingLabel *m_message;
    QWidget *m_details;
    DisclosureButton *m_detailsToggle;
    ReportText *m_report;
    QPushButton *m_tryAgain;
};
