#pragma once

#include "kit/config/installerconfig.h"
#include "kit/feed/appcastrelease.h"
#include "platform/filesignature.h"

#include <QByteArray>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

// Checks a downloaded disk image against its release before anything opens it. First the
// size the feed announces: a file of another size is an incomplete download
// (InstallFailure::downloadFailed). Then the publisher's Ed25519 signature of the whole
// file, read in chunks: a missing, malformed or wrong signature is an InstallerError saying
// the download could not be verified. A file that cannot be read throws PlatformError.
void checkDownloadedRelease(const QString &image, const AppcastRelease &release,
                            const QByteArray &publicKey = InstallerConfig::releasePublicKey());

// Refuses, before anything is downloaded, a release whose image could never pass the check:
// one without a signature or with a malformed one. The refusal names the image's address.
void checkReleaseIsSigned(const AppcastRelease &release);

// A signature check of the release's image to feed with its bytes as they are written; none
// when the release carries no well-formed signature (the check then refuses it as usual).
std::shared_ptr<FileSignature::Verifier> startReleaseVerifier(const AppcastRelease &release, const QByteArray &publicKey);

// The same check, where `streamed` (if any) was fed the image's bytes as they were written:
// when it saw as many bytes as the file holds, only its final step runs and the file is not
// read again; otherwise the file is read as above.
void checkDownloadedRelease(const QString &image, const AppcastRelease &release, const QByteArray &publicKey,
                            FileSignature::Verifier *streamed);

// The same check on a worker of the global thread pool, so the window stays responsive
// while a large image is read.
QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release, QByteArray publicKey);
QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release, QByteArray publicKey,
                                      std::shared_ptr<FileSignature::Verifier> streamed);

// The same with the publisher's key.
QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release);
