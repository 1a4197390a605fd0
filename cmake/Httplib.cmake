# cpp-httplib, which the loopback test servers and the reference ad servers run
# on, as the target kestrane_httplib.
#
# Normal builds use the distribution's compiled library. ThreadSanitizer must
# see the library's own locking, which it cannot in a prebuilt, uninstrumented
# shared object: there it reports the library's worker threads' use of its own
# state as races. So the tsan build compiles the library's header-only form
# into our binaries instead, taken from the distribution's source package of
# the same version and checked against the package's published checksum.
if(NOT KESTRANE_TSAN)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(kestrane_httplib INTERFACE)
  target_link_libraries(kestrane_httplib INTERFACE PkgConfig::HTTPLIB)
  return()
endif()

set(httplib_archive cpp-httplib_0.11.4+ds.orig.tar.xz)
set(httplib_sha256 8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb)
set(httplib_dir ${CMAKE_BINARY_DIR}/_deps/cpp-httplib)
if(NOT EXISTS ${httplib_dir}/httplib.h)
  file(DOWNLOAD http://deb.debian.org/debian/pool/main/c/cpp-httplib/${httplib_archive}
       ${CMAKE_BINARY_DIR}/_deps/${httplib_archive}
       EXPECTED_HASH SHA256=${httplib_sha256} STATUS status)
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "Could not download the cpp-httplib source for the ThreadSanitizer build: ${status}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${CMAKE_BINARY_DIR}/_deps/${httplib_archive}
       DESTINATION ${CMAKE_BINARY_DIR}/_deps/extract PATTERNS "*/httplib.h")
  file(GLOB extracted ${CMAKE_BINARY_DIR}/_deps/extract/*/httplib.h)
  file(COPY ${extracted} DESTINATION ${httplib_dir})
endif()
add_library(kestrane_httplib INTERFACE)
target_include_directories(kestrane_httplib BEFORE INTERFACE ${httplib_dir})
target_compile_definitions(kestrane_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(kestrane_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
