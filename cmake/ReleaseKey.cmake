# The Ed25519 public key that signs releases (base64 of the 32-byte key). A release build
# must be given the publisher's key. Other builds without one get a key pair made here, in
# the build tree (never committed), which the tests, the demo and development sign with.
set(CORVANE_RELEASE_PUBLIC_KEY "" CACHE STRING "Base64 of the Ed25519 public key that signs releases")

set(CORVANE_DEVELOPMENT_KEY_DIR "${CMAKE_BINARY_DIR}/release-key")
set(CORVANE_DEVELOPMENT_PRIVATE_KEY "${CORVANE_DEVELOPMENT_KEY_DIR}/private.key")

if(CORVANE_RELEASE_PUBLIC_KEY)
  set(CORVANE_EFFECTIVE_RELEASE_PUBLIC_KEY "${CORVANE_RELEASE_PUBLIC_KEY}")
else()
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    message(FATAL_ERROR "A release build needs the publisher's key: set CORVANE_RELEASE_PUBLIC_KEY "
                        "to the base64 of the Ed25519 public key that signs releases.")
  endif()
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  if(NOT EXISTS "${CORVANE_DEVELOPMENT_PRIVATE_KEY}")
    file(MAKE_DIRECTORY "${CORVANE_DEVELOPMENT_KEY_DIR}")
    execute_process(
      COMMAND sh -c "umask 077 && '${OPENSSL_PROGRAM}' genpkey -algorithm ed25519 -out private.pem && '${OPENSSL_PROGRAM}' pkey -in private.pem -outform DER | tail -c 32 | '${OPENSSL_PROGRAM}' base64 -A > private.key"
      WORKING_DIRECTORY "${CORVANE_DEVELOPMENT_KEY_DIR}"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Could not make the development release key pair")
    endif()
  endif()
  execute_process(
    COMMAND sh -c "'${OPENSSL_PROGRAM}' pkey -in private.pem -pubout -outform DER | tail -c 32 | '${OPENSSL_PROGRAM}' base64 -A"
    WORKING_DIRECTORY "${CORVANE_DEVELOPMENT_KEY_DIR}"
    OUTPUT_VARIABLE CORVANE_EFFECTIVE_RELEASE_PUBLIC_KEY
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT CORVANE_EFFECTIVE_RELEASE_PUBLIC_KEY)
    message(FATAL_ERROR "Could not read the development release public key")
  endif()
endif()
