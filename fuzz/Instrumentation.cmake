# Included before any library is defined when CORVANE_BUILD_FUZZERS is on: every object of
# the build gets libFuzzer's coverage hooks and the sanitizers, so a fault inside a library
# is caught where it happens, not only in the fuzz target that called it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CORVANE_BUILD_FUZZERS needs clang++: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

set(CORVANE_FUZZ_SANITIZERS "address,undefined" CACHE STRING "Sanitizers the fuzz build runs under")
# clang 14 cannot emit the function-type check's prologue data for split coroutines
# ("Cannot represent a difference across sections"), so that one check stays off.
add_compile_options(-fsanitize=fuzzer-no-link,${CORVANE_FUZZ_SANITIZERS} -fno-sanitize=function
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=${CORVANE_FUZZ_SANITIZERS})
