#pragma once

#include "platform/runningapplication.h"

#include <qcoro/qcorotask.h>

#include <memory>

class Cancellation;

// Waits on the main thread until `copy` is seen terminated, and returns true then. When
// `cancellation` is cancelled first (or already), returns the copy's state at that moment
// instead. Ends exactly once; never fails.
QCoro::Task<bool> waitUntilTerminated(std::shared_ptr<RunningApplication> copy, const Cancellation *cancellation);
QCoro::Task<bool> waitUntilTerminated(std::shared_ptr<RunningApplication> copy);
