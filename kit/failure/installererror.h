/*
 * Carries a sentence as an exception, readable as a QString or through what().
 */
#pragma once

#include <QString>

#include <exception>

// The installer's own plain error: one full sentence.
class InstallerError : public std::exception
{
public:
    explicit InstallerError(QString description)
        : m_description(std::move(description))
        , m_what(m_description.toUtf8())
    {
    }

    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const InstallerError &a, const InstallerError &b)
    {
        return a.m_description == b.m_description;
    }

private:
    QString m_description;
    // Backs the pointer what() returns. It is initialised from m_description, so it must stay
    // declared after it.
    QByteArray m_what;
};
