# Test builds only: a minisign key pair, a CA and a server certificate for 127.0.0.1, made
# once per build directory at configure time, for the updater's tests and the local update
# server. Release builds never include this file.

find_program(MINISIGN_EXECUTABLE minisign REQUIRED)
find_program(OPENSSL_EXECUTABLE openssl REQUIRED)

set(_dir "${CMAKE_BINARY_DIR}/test-fixtures/update")
file(MAKE_DIRECTORY "${_dir}")

function(_update_fixture_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  INPUT_FILE /dev/null)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "update test fixture: '${ARGN}' failed (${rc}): ${out}${err}")
  endif()
endfunction()

if(NOT EXISTS "${_dir}/minisign.pub" OR NOT EXISTS "${_dir}/minisign.key")
  _update_fixture_run(${MINISIGN_EXECUTABLE} -G -f -W -p "${_dir}/minisign.pub"
                      -s "${_dir}/minisign.key")
endif()

if(NOT EXISTS "${_dir}/ca.pem" OR NOT EXISTS "${_dir}/server.pem")
  _update_fixture_run(${OPENSSL_EXECUTABLE} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256
                      -nodes -keyout "${_dir}/ca.key" -out "${_dir}/ca.pem" -days 3650
                      -subj "/CN=Selkwarden Test Update CA"
                      -addext "basicConstraints=critical,CA:TRUE"
                      -addext "keyUsage=critical,keyCertSign,cRLSign")
  _update_fixture_run(${OPENSSL_EXECUTABLE} req -newkey ec -pkeyopt ec_paramgen_curve:P-256
                      -nodes -keyout "${_dir}/server.key" -out "${_dir}/server.csr"
                      -subj "/CN=127.0.0.1")
  file(WRITE "${_dir}/server.ext"
       "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
  _update_fixture_run(${OPENSSL_EXECUTABLE} x509 -req -in "${_dir}/server.csr"
                      -CA "${_dir}/ca.pem" -CAkey "${_dir}/ca.key" -CAcreateserial
                      -out "${_dir}/server.pem" -days 3650 -extfile "${_dir}/server.ext")
endif()

# The configured form of the public key: base64 of the whole two-line key file.
execute_process(COMMAND ${OPENSSL_EXECUTABLE} base64 -A -in "${_dir}/minisign.pub"
                OUTPUT_VARIABLE _pubkey_b64 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR _pubkey_b64 STREQUAL "")
  message(FATAL_ERROR "update test fixture: cannot encode ${_dir}/minisign.pub")
endif()

set(SELKWARDEN_TEST_UPDATE_PUBKEY "${_pubkey_b64}" CACHE INTERNAL "test update public key")
set(SELKWARDEN_TEST_UPDATE_PUBKEY_FILE "${_dir}/minisign.pub" CACHE INTERNAL "")
set(SELKWARDEN_TEST_UPDATE_SECKEY "${_dir}/minisign.key" CACHE INTERNAL "")
set(SELKWARDEN_TEST_CA_PEM "${_dir}/ca.pem" CACHE INTERNAL "test CA trusted by test builds")
set(SELKWARDEN_TEST_SERVER_CERT "${_dir}/server.pem" CACHE INTERNAL "")
set(SELKWARDEN_TEST_SERVER_KEY "${_dir}/server.key" CACHE INTERNAL "")
set(SELKWARDEN_TEST_UPDATE_PORT 47631 CACHE INTERNAL "")
set(SELKWARDEN_TEST_UPDATE_ENDPOINT
    "https://127.0.0.1:${SELKWARDEN_TEST_UPDATE_PORT}/downloads/selkwarden/latest.json"
    CACHE INTERNAL "test update endpoint")
