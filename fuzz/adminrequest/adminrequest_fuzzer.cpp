// The administrator helper's request: any argument list either parses or is refused, and a
// request that parses is written back as arguments that parse to the very same request. The
// input is the argument list, arguments separated by NUL bytes, each UTF-8.
#include "platform/administratorrequest.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList arguments;
    for (const QByteArray &argument : input.split('\0'))
        arguments.append(QString::fromUtf8(argument));

    QString problem;
    const std::optional<AdministratorRequest> request = parseAdministratorRequest(arguments, &problem);
    require(request.has_value() == problem.isEmpty());
    if (request)
        require(parseAdministratorRequest(requestArguments(*request)) == request);
    return 0;
}
