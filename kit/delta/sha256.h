#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace Delta {

// SHA-256 fed piece by piece.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView bytes);
    // Ends the hash: nothing may be added afterwards.
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace Delta
