#include "platform/http/backend/networkmodule.h"
#include "platform/http/contentrange.h"
#include "platform/http/curltransfer.h"
#include "platform/partialfile.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Bytes libcurl hands over per write: large enough that a fast link costs few write(2) calls.
constexpr long receiveBufferSize = 256 * 1024;

// What the callbacks of one transfer keep between calls; lives on the transfer's thread.
struct Callbacks {
    CurlTransfer *transfer = nullptr;
    CURL *easy = nullptr;
    qint64 bytes = 0; // head and body, for the inactivity rules
    int answers = 0; // heads begun, redirects included
    // Of the answer being read.
    QByteArray encoding;
    QByteArray entityTag;
    QByteArray lastModified;
    QByteArray contentRange;
    bool hasLocation = false;
    // The answer being read is a redirect: its body is nobody's.
    bool redirect = false;
    bool httpOne = false;
    bool chunked = false;
    // The final answer's body ends only where its connection does.
    bool endsWithConnection = false;
    // The peer ended TLS with close_notify since the last head began.
    bool closeNotified = false;
    // The final answer's head has ended: what the header callback gets now are trailers.
    bool finalHeadEnded = false;

    bool stop(CurlTransfer::Stop why)
    {
        transfer->stop = why;
        return false;
    }

    // The validator of the answer being read: a strong entity tag, else its date.
    QByteArray validator() const
    {
        if (isUsableValidator(entityTag))
            return entityTag;
        return isUsableValidator(lastModified) ? lastModified : QByteArray();
    }

    // A failure of the file, kept for the waiting side.
    template<typename Step>
    bool onFile(Step step)
    {
        try {
            step(*transfer->file);
            return true;
        } catch (...) {
            transfer->writeError = std::current_exception();
            return stop(CurlTransfer::Stop::writeFailed);
        }
    }

    // A download's whole content: whatever the file held is dropped.
    bool startFile(curl_off_t length)
    {
        const QByteArray fresh = validator();
        return onFile([&](PartialFile &file) {
            if (file.size() > 0)
                file.restart();
            file.setValidator(fresh);
        }) && checkLength(length);
    }

    // The rest of the content the file holds the start of, when the part is exactly that.
    bool continueFile(curl_off_t length)
    {
        const std::optional<ContentRange> range = parseContentRange(contentRange);
        const bool fits = range && range->first == transfer->resumeFrom && range->last == range->total - 1
            && (!transfer->maximumLength || range->total == *transfer->maximumLength)
            && (length < 0 || length == range->total - range->first);
        if (!fits) {
            // A server that answers ranges this way is not trusted with the next one either.
            onFile([](PartialFile &file) { file.restart(); });
            return stop(CurlTransfer::Stop::refused);
        }
        const QByteArray fresh = validator();
        if (!onFile([&](PartialFile &file) {
                if (!fresh.isEmpty())
                    file.setValidator(fresh);
                file.replay();
            }))
            return false;
        transfer->continued = true;
        transfer->received.store(range->first, std::memory_order_relaxed);
        transfer->total.store(range->total, std::memory_order_relaxed);
        if (transfer->onProgress)
            transfer->onProgress(false);
        return true;
    }

    bool checkLength(curl_off_t length)
    {
        if (length >= 0) {
            if (transfer->maximumLength && length > *transfer->maximumLength)
                return stop(CurlTransfer::Stop::tooLong);
            transfer->total.store(length, std::memory_order_relaxed);
        }
        return true;
    }

    // At the end of each answer's head: redirects and interim answers pass, the final answer
    // is checked against the transfer's bounds.
    bool headEnded()
    {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return true;
        if (status >= 300 && status < 400 && hasLocation) {
            redirect = true;
            return true;
        }
        finalHeadEnded = true;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        endsWithConnection = httpOne && !chunked && length < 0 && status != 204 && status != 304;
        if (!transfer->file)
            return checkLength(length);
        const bool part = status == 206 && transfer->resumeFrom > 0;
        if (status != 200 && !part)
            return stop(CurlTransfer::Stop::refused);
        if (!encoding.isEmpty() && encoding != "identity")
            return stop(CurlTransfer::Stop::encoded);
        return part ? continueFile(length) : startFile(length);
    }
};

size_t onHeader(char *data, size_t, size_t length, void *user)
{
    auto *callbacks = static_cast<Callbacks *>(user);
    callbacks->bytes += qint64(length);
    // Trailers of a chunked body say nothing the transfer relies on; taken for a head, a
    // blank one would have the file start over once the body is in.
    if (callbacks->finalHeadEnded)
        return length;
    const QByteArrayView line = QByteArrayView(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        ++callbacks->answers;
        callbacks->encoding.clear();
        callbacks->entityTag.clear();
        callbacks->lastModified.clear();
        callbacks->contentRange.clear();
        callbacks->hasLocation = false;
        callbacks->redirect = false;
        callbacks->httpOne = line.startsWith("HTTP/1.");
        callbacks->chunked = false;
        callbacks->endsWithConnection = false;
        callbacks->closeNotified = false;
        return length;
    }
    if (line.isEmpty())
        return callbacks->headEnded() ? length : 0;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return length;
    const QByteArray name = line.first(colon).trimmed().toByteArray().toLower();
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    if (name == "location") {
        // libcurl follows the first Location that is not empty, and ignores empty ones.
        if (!value.isEmpty() && !callbacks->hasLocation) {
            callbacks->transfer->location = value.toByteArray();
            callbacks->hasLocation = true;
        }
    } else if (name == "content-encoding") {
        callbacks->encoding = value.toByteArray().toLower();
    } else if (name == "etag") {
        callbacks->entityTag = value.toByteArray();
    } else if (name == "last-modified") {
        callbacks->lastModified = value.toByteArray();
    } else if (name == "content-range") {
        callbacks->contentRange = value.toByteArray();
    } else if (name == "transfer-encoding") {
        callbacks->chunked = value.toByteArray().toLower().contains("chunked");
    }
    return length;
}

// Written synchronously: libcurl reads no more from the connection until this returns, so
// at most one receive buffer of the body is ever in memory, whatever the protocol.
size_t onBody(char *data, size_t, size_t length, void *user)
{
    auto *callbacks = static_cast<Callbacks *>(user);
    CurlTransfer *transfer = callbacks->transfer;
    callbacks->bytes += qint64(length);
    if (transfer->abandoned.load(std::memory_order_relaxed))
        return callbacks->stop(CurlTransfer::Stop::abandoned);
    if (callbacks->redirect)
        return length;
    const qint64 received = transfer->received.load(std::memory_order_relaxed) + qint64(length);
    if (transfer->maximumLength && received > *transfer->maximumLength) {
        // Not the announced content: nothing to continue later either.
        if (transfer->file)
            transfer->file->setValidator({});
        return callbacks->stop(CurlTransfer::Stop::tooLong);
    }
    if (transfer->file) {
        try {
            transfer->file->write(QByteArrayView(data, qsizetype(length)));
        } catch (...) {
            transfer->writeError = std::current_exception();
            return callbacks->stop(CurlTransfer::Stop::writeFailed);
        }
    } else {
        transfer->body.append(data, qsizetype(length));
    }
    transfer->received.store(received, std::memory_order_relaxed);
    if (transfer->onProgress)
        transfer->onProgress(false);
    return length;
}

// Where a TLS context keeps the callbacks of the transfer it serves.
int callbacksIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Notes the peer's close_notify: only it tells a body that ends with the connection from
// one cut short by anyone on the way (libcurl takes a bare close as the end).
void onTlsInfo(const SSL *ssl, int where, int value)
{
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY)
        return;
    if (auto *callbacks = static_cast<Callbacks *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), callbacksIndex())))
        callbacks->closeNotified = true;
}

// Settles each TLS context libcurl makes: it reports to the transfer's callbacks, and the
// session's own authorities join the system's.
CURLcode setUpTls(CURL *, void *sslContext, void *user)
{
    auto *context = static_cast<SSL_CTX *>(sslContext);
    auto *callbacks = static_cast<Callbacks *>(user);
    if (!SSL_CTX_set_ex_data(context, callbacksIndex(), callbacks))
        return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_info_callback(context, &onTlsInfo);
    const QByteArray &pem = callbacks->transfer->extraCaCertificates;
    if (pem.isEmpty())
        return CURLE_OK;
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return CURLE_OUT_OF_MEMORY;
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // A certificate the store already has is not an error.
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    ERR_clear_error();
    BIO_free(bio);
    return CURLE_OK;
}

struct EasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// The handles of one transfer and what they point into. The callbacks outlive the handles:
// closing a kept connection still reaches the TLS callback.
struct Handles {
    Callbacks callbacks;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
    std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
};

// Without one, libcurl still reads the environment's (all_proxy, no_proxy, ...), as it
// always has: the lookup knows only some of those names.
void setUpProxy(CURL *e, const ProxyAddress &proxy)
{
    if (proxy.isDirect())
        return;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.curlProxy.constData());
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy.user.constData());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy.password.constData());
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
    // The proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// Only the rest, and only if the content is still the one the file holds the start of;
// otherwise the whole content (resumeFrom 0).
void setUpRange(CURL *e, CurlTransfer &transfer, Handles &handles)
{
    if (!transfer.file || transfer.resumeFrom <= 0 || !isUsableValidator(transfer.ifRange)) {
        transfer.resumeFrom = 0;
        return;
    }
    const QByteArray range = "Range: bytes=" + QByteArray::number(transfer.resumeFrom) + '-';
    const QByteArray condition = "If-Range: " + transfer.ifRange;
    handles.headers.reset(curl_slist_append(nullptr, range.constData()));
    if (handles.headers && curl_slist_append(handles.headers.get(), condition.constData()))
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, handles.headers.get());
    else
        transfer.resumeFrom = 0;
}

// One GET of the transfer's address, not following redirects, on the easy handle.
void setUp(CurlTransfer &transfer, Handles &handles)
{
    handles.callbacks.transfer = &transfer;
    handles.callbacks.easy = handles.easy.get();
    CURL *e = handles.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, transfer.url.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    setUpProxy(e, transfer.proxy);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's authorities from its hashed folder, where OpenSSL reads only the issuers a
    // chain needs: the bundle file would have every certificate parsed on each transfer
    // (about 0.2 s here).
    if (const char *folder = curl_version_info(CURLVERSION_NOW)->capath) {
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, folder);
    }
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receiveBufferSize);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, handles.errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &handles.callbacks);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &handles.callbacks);
    // An image is taken byte for byte as announced; the feed may come compressed ("" asks
    // for every encoding libcurl can decode).
    if (!transfer.file)
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    setUpRange(e, transfer, handles);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &setUpTls);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &handles.callbacks);
}

// Drives the transfer until libcurl is done with it or one of our rules stops it. Driven
// here rather than by curl_easy_perform so the inactivity rules are checked often enough
// for short time-outs too.
void watch(CurlTransfer &transfer, Handles &handles)
{
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds timeout = transfer.inactivityTimeout;
    const auto pollInterval = std::clamp<std::chrono::milliseconds>(timeout / 8, 10ms, 1000ms);
    const Clock::time_point start = Clock::now();
    Clock::time_point lastActivity = start;
    Clock::time_point windowStart = start;
    qint64 bytesSeen = 0;
    qint64 windowStartBytes = 0;
    int answersSeen = 0;
    CURLM *multi = handles.multi.get();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0)
            return;
        if (transfer.abandoned.load(std::memory_order_relaxed)) {
            transfer.stop = CurlTransfer::Stop::abandoned;
            return;
        }
        const Clock::time_point now = Clock::now();
        if (handles.callbacks.bytes != bytesSeen) {
            bytesSeen = handles.callbacks.bytes;
            lastActivity = now;
        }
        // Each answer of a redirect chain is measured on its own: a chain of short heads is
        // not a slow transfer.
        if (handles.callbacks.answers != answersSeen) {
            answersSeen = handles.callbacks.answers;
            windowStart = now;
            windowStartBytes = bytesSeen;
        }
        if (now - lastActivity >= timeout) {
            transfer.stop = CurlTransfer::Stop::silent;
            return;
        }
        if (now - windowStart >= timeout) {
            if ((bytesSeen - windowStartBytes) * 1000 < transfer.minimumSpeed * qint64(timeout.count())) {
                transfer.stop = CurlTransfer::Stop::slow;
                return;
            }
            windowStart = now;
            windowStartBytes = bytesSeen;
        }
        curl_multi_poll(multi, nullptr, 0, int(pollInterval.count()), nullptr);
    }
}

// Reads how the transfer ended into its results.
void collect(CurlTransfer &transfer, Handles &handles)
{
    CURL *e = handles.easy.get();
    int curlCode = CURLE_OK;
    int queued = 0;
    bool finished = false;
    while (CURLMsg *message = curl_multi_info_read(handles.multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
            curlCode = message->data.result;
            finished = true;
        }
    }
    const bool stopped = transfer.stop != CurlTransfer::Stop::none;
    // The loop also ends when the multi handle itself fails; that transfer never finished.
    if (!finished && !stopped) {
        curlCode = CURLE_OUT_OF_MEMORY;
        std::snprintf(handles.errorBuffer, sizeof handles.errorBuffer, "the transfer stopped before it finished");
    }
    // A body that ended with its connection is whole only if the peer said so.
    if (curlCode == CURLE_OK && !stopped && handles.callbacks.endsWithConnection
        && !handles.callbacks.closeNotified) {
        curlCode = CURLE_PARTIAL_FILE;
        std::snprintf(handles.errorBuffer, sizeof handles.errorBuffer,
                      "the connection closed without TLS's close_notify");
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.statusCode);
    transfer.redirected = curlCode == CURLE_OK && !stopped && handles.callbacks.redirect;
    char *effective = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        transfer.effectiveUrl = effective;
    long verifyResult = 0;
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    transfer.errorText = handles.errorBuffer[0] ? QByteArray(handles.errorBuffer)
                                                : QByteArray(curl_easy_strerror(CURLcode(curlCode)));
    transfer.failure = curlCode == CURLE_OK ? 0 : urlErrorCode(transfer, curlCode, verifyResult);
    transfer.proxyFailed = isProxyUnreachable(curlCode);
}

// Runs the transfer on handles of its own; false when there are none.
bool run(CurlTransfer &transfer)
{
    Handles handles;
    if (!handles.easy || !handles.multi)
        return false;
    setUp(transfer, handles);
    curl_multi_add_handle(handles.multi.get(), handles.easy.get());
    watch(transfer, handles);
    collect(transfer, handles);
    curl_multi_remove_handle(handles.multi.get(), handles.easy.get());
    return true;
}

// A transfer that could not start.
void fail(CurlTransfer &transfer, CURLcode code)
{
    transfer.failure = urlErrorCode(transfer, code, 0);
    transfer.errorText = curl_easy_strerror(code);
}

} // namespace

void performTransfer(CurlTransfer &transfer)
{
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialized != CURLE_OK)
        fail(transfer, initialized);
    else if (!run(transfer))
        fail(transfer, CURLE_OUT_OF_MEMORY);
    if (transfer.onProgress)
        transfer.onProgress(true);
    // The file belongs to the waiting side again.
    transfer.file.reset();
    transfer.onProgress = nullptr;
}
