#pragma once

#include <exception>

class PlatformError;

// Whether an error means the disk is full (Cocoa 640 or POSIX 28), looking through the chain
// of underlying errors. The installer's own error types are never platform errors.
bool isOutOfSpace(const std::exception_ptr &error);
bool isOutOfSpace(const PlatformError &error);

// Whether an error means write permission is missing (Cocoa 513, POSIX 13 or 1), likewise.
bool isPermissionDenied(const std::exception_ptr &error);
bool isPermissionDenied(const PlatformError &error);

// Whether an error is one of loading a URL: the transfer failed, or its answer was refused.
bool isUrlLoadingError(const std::exception_ptr &error);
