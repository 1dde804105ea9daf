# Debian's hardening, as `dpkg-buildflags` gives it with hardening=+all: fortified C library
# calls, a strong stack protector, full RELRO with immediate binding, and a position
# independent program. Sanitizer and fuzzer builds keep their own checks instead: fortified
# calls hide from them the very faults they look for.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CORVANE_BUILD_FUZZERS)
  set(CORVANE_FORTIFY OFF)
else()
  set(CORVANE_FORTIFY ON)
endif()

# Every program gets fortified library calls; fortification needs the optimiser (without it
# glibc only warns).
if(CORVANE_FORTIFY)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

include(CheckPIESupported)
check_pie_supported()

# The rest, for a program that runs as root (and the code compiled only into it).
function(corvane_harden target)
  get_target_property(type ${target} TYPE)
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()
endfunction()
