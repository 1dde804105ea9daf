#pragma once

#include <string>
#include <vector>

// Runs `argv` (argv[0] an absolute path, no shell) and waits for it. Returns its exit status
// or the number of the signal that ended it (see terminationStatus), or -1 with errno set
// when it could not be started. With `errorOutput`, standard error is collected there
// instead of passed through.
int runProgram(const std::vector<std::string> &argv, std::string *errorOutput = nullptr);
