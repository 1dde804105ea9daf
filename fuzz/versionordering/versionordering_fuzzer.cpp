// Checks that the version ordering is a total preorder on any three strings: reflexive,
// antisymmetric, transitive, and that versions that compare equal are interchangeable. The
// input is up to three UTF-8 lines.
#include "kit/config/versionordering.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> lines =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)).split('\n');
    QString v[3];
    for (int i = 0; i < 3 && i < lines.size(); ++i)
        v[i] = QString::fromUtf8(lines[i]);

    int c[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            c[i][j] = sign(compareVersions(v[i], v[j]));
    }
    for (int i = 0; i < 3; ++i) {
        require(c[i][i] == 0);
        for (int j = 0; j < 3; ++j) {
            require(c[i][j] == -c[j][i]);
            require(isVersionAscending(v[i], v[j]) == (c[i][j] < 0));
            for (int k = 0; k < 3; ++k) {
                if (c[i][j] <= 0 && c[j][k] <= 0)
                    require(c[i][k] <= 0);
                if (c[i][j] == 0)
                    require(c[i][k] == c[j][k]);
            }
        }
    }
    return 0;
}
