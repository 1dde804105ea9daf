#pragma once

#include "platform/runningapplication.h"

#include <qcoro/qcorotask.h>

#include <chrono>

class Cancellation;

// How long one running copy may take to quit once asked.
inline constexpr std::chrono::milliseconds quitTimeout = std::chrono::seconds(30);

// Asks each running copy in turn to quit and waits for it, at most `timeout` each; copies
// that have already ended are skipped. Throws InstallFailure::stillOpen() for the first copy
// whose request cannot be delivered while it runs, or that is still running when its wait
// ends (the time-out passed, or `cancellation` was cancelled); later copies are not asked.
// A copy is never forced to end.
QCoro::Task<> quitRunningCopies(RunningApplications copies, std::chrono::milliseconds timeout,
                                const Cancellation *cancellation);
// The same with the usual time-out and no cancellation.
QCoro::Task<> quitRunningCopies(RunningApplications copies);
