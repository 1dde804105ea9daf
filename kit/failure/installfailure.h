#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>
#include <optional>

// The one failure a run publishes; each case has a fixed sentence for the user.
class InstallFailure : public std::exception
{
public:
    enum class Case {
        unsupportedMacOS, // carries the lowest system version a release asks for
        failed,           // carries the failure report
        downloadFailed,
        stillOpen,
        noSpace,
        passwordCancelled,
    };

    static InstallFailure unsupportedMacOS(QString version) { return {Case::unsupportedMacOS, std::move(version)}; }
    static InstallFailure failed(QString detail) { return {Case::failed, std::move(detail)}; }
    static InstallFailure downloadFailed() { return {Case::downloadFailed}; }
    static InstallFailure stillOpen() { return {Case::stillOpen}; }
    static InstallFailure noSpace() { return {Case::noSpace}; }
    static InstallFailure passwordCancelled() { return {Case::passwordCancelled}; }

    // The failure to publish for an error of a stage: an InstallFailure as it is, noSpace
    // when the disk is full, downloadFailed for URL loading errors, else failed with the
    // report. The installer's information dictionary and the system version are injectable
    // for tests.
    static InstallFailure from(const std::exception_ptr &error, const QString &stage,
                               const std::optional<QVariantMap> &installerInfo = mainInfo(),
                               const QString &systemVersion = reportedSystemVersion());

    Case kind() const { return m_case; }
    // The version of unsupportedMacOS, the report of failed, else empty.
    const QString &payload() const { return m_payload; }

    // The sentence the user reads.
    QString message() const;

    const char *what() const noexcept override { return "InstallFailure"; }

    friend bool operator==(const InstallFailure &a, const InstallFailure &b)
    {
        return a.m_case == b.m_case && a.m_payload == b.m_payload;
    }

private:
    InstallFailure(Case kind, QString payload = {})
        : m_case(kind)
        , m_payload(std::move(payload))
    {
    }

    static std::optional<QVariantMap> mainInfo();
    static QString reportedSystemVersion();

    Case m_case;
    QString m_payload;
};

// The report of an error as the last line of the failure report.
QString errorDescription(const std::exception_ptr &error);
