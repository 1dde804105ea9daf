#pragma once

#include <string>

// Why the file at `path` cannot be attached as a squashfs image (missing, not a regular file,
// not squashfs, shorter than its header says), or an empty string when it looks sound.
// Damage inside a complete image only shows when its content is read.
std::string squashfsImageProblem(const std::string &path);
