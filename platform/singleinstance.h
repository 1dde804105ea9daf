#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

// Keeps one installer running per user. The first launch listens on a local socket under
// `name`; a later launch connects to it, which asks the first to come to the front, and
// then leaves. The later launch hands over the activation token its launcher gave it, so a
// Wayland compositor lets the first window take the focus.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process may go on: it now answers under the name, or the name is
    // empty or cannot be used. False when another launch answered; it has been asked to come to the
    // front, with `activationToken` (may be empty).
    bool claim(const QString &activationToken);
    // The same with this launch's own token (XDG_ACTIVATION_TOKEN).
    bool claim();

    // The socket in the user's private runtime folder; empty when there is none, and then
    // every launch goes on by itself.
    static QString defaultName();

Q_SIGNALS:
    // A later launch asked this one to come to the front; `activationToken` is the one it
    // handed over, or empty.
    void activationRequested(const QString &activationToken);

private:
    int askRunningInstance(const std::string &path, const std::string &activationToken) const;
    void answer();

    // The socket and its notifier, once this launch answers under the name.
    struct Listening;

    QString m_name;
    std::unique_ptr<Listening> m_listening;
};
