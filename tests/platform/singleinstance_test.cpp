#include "platform/singleinstance.h"
#include "platform/linux/uniquefd.h"
#include "tests/support/runtask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

class SingleInstanceSocket : public ::testing::Test
{
protected:
    QString name() const { return folder.filePath(QStringLiteral("installer")); }

    // A later launch that does not behave: connects and keeps the connection open.
    UniqueFd connectAsPeer() const
    {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name());
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            fd.reset();
        return fd;
    }

    // This launch answers under the name and notes the token of each request it gets.
    void listenFirst()
    {
        first = std::make_unique<SingleInstance>(name());
        ASSERT_TRUE(first->claim(QString()));
        QObject::connect(first.get(), &SingleInstance::activationRequested,
                         [this](const QString &token) { requests << token; });
    }

    QTemporaryDir folder;
    std::unique_ptr<SingleInstance> first;
    QStringList requests;
};

// The token a launcher gave the later launch reaches the first; what is not a token is not
// passed on, and the request is made all the same.
TEST_F(SingleInstanceSocket, ALaterLaunchHandsOverItsActivationToken)
{
    struct Case {
        const char *what;
        QString sent;
        QString received;
    };
    const QString wayland = QStringLiteral("weston-2f1c-9d3e_token.1");
    const std::vector<Case> cases{
        {"a token", wayland, wayland},
        {"none", QString(), QString()},
        {"not printable", QStringLiteral("a b\nc"), QString()},
        {"too long", QString(5000, QLatin1Char('t')), QString()},
    };
    listenFirst();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        SingleInstance second(name());
        EXPECT_FALSE(second.claim(c.sent));
        ASSERT_TRUE(waitUntil([&] { return !requests.isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(requests, QStringList{c.received});
    }
}

TEST_F(SingleInstanceSocket, IsTheOwnersAloneAndLeavesWithItsOwner)
{
    // Even where the umask would let others in.
    const mode_t umaskBefore = ::umask(0);
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    {
        SingleInstance first(name());
        ASSERT_TRUE(first.claim(QString()));
        struct stat file;
        ASSERT_EQ(::stat(QFile::encodeName(name()).constData(), &file), 0);
        EXPECT_TRUE(S_ISSOCK(file.st_mode));
        EXPECT_EQ(file.st_mode & 07777, 0600u);
    }
    EXPECT_FALSE(QFileInfo::exists(name()));
    SingleInstance next(name());
    EXPECT_TRUE(next.claim(QString()));
    EXPECT_TRUE(QFileInfo::exists(name()));
}

// A name that does not fit a socket address is not cut to some other name: every launch
// goes on by itself, and nothing appears beside it.
TEST_F(SingleInstanceSocket, ANameTooLongForASocketLeavesEachLaunchToItself)
{
    const QString tooLong = folder.filePath(QString(200, QLatin1Char('n')));
    SingleInstance first(tooLong);
    SingleInstance second(tooLong);
    EXPECT_TRUE(first.claim(QString()));
    EXPECT_TRUE(second.claim(QString()));
    const auto everything = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(folder.path()).entryList(everything), QStringList());
}

// A peer that sends more than a token, or never finishes, is cut off; its request still
// raises the window, but nothing it sent is passed on.
TEST_F(SingleInstanceSocket, APeerThatMisbehavesIsDroppedAndItsBytesAreNotPassedOn)
{
    struct Case {
        const char *what;
        std::string sent;
    };
    const std::vector<Case> cases{
        {"more than a token, printable", std::string(1500, 'x')},
        {"nothing, and stays", std::string()},
    };
    listenFirst();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        const UniqueFd peer = connectAsPeer();
        ASSERT_TRUE(peer.isValid());
        ASSERT_EQ(::send(peer.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size()));

        ASSERT_TRUE(waitUntil([&] { return !requests.isEmpty(); }));
        EXPECT_EQ(requests, QStringList{QString()});
        char byte;
        const ssize_t n = ::recv(peer.get(), &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(n == 0 || (n < 0 && errno != EAGAIN)) << "the connection is still open";
    }
}

} // namespace
