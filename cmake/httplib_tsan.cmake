# The test servers' library (cpp-httplib) for the ThreadSanitizer build: built from
# Debian's source of the installed version, instrumented like the rest of the tree,
# and linked in place of Debian's library. In the uninstrumented library
# ThreadSanitizer saw only part of the library's own synchronisation (a
# function-local static's guard is checked by a plain load there), and reported
# races between two server workers that never raced. Configuring fails when the
# source cannot be fetched: no fall-back to the uninstrumented library.
set(zr_httplib_dir ${CMAKE_BINARY_DIR}/_deps/cpp-httplib)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/debsource libcpp-httplib-dev ${zr_httplib_dir}
                RESULT_VARIABLE zr_rc OUTPUT_VARIABLE zr_httplib_src OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT zr_rc EQUAL 0)
  message(FATAL_ERROR "ThreadSanitizer build: the source of cpp-httplib could not be fetched (above)")
endif()
# The header and source pair Debian builds, by the split script the source ships.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${zr_httplib_src}/split.py --out ${zr_httplib_dir}/split
                RESULT_VARIABLE zr_rc OUTPUT_QUIET)
if(NOT zr_rc EQUAL 0 OR NOT EXISTS ${zr_httplib_dir}/split/httplib.cc)
  message(FATAL_ERROR "ThreadSanitizer build: splitting ${zr_httplib_src}/httplib.h failed")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZR_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
add_library(zr_httplib_tsan STATIC ${zr_httplib_dir}/split/httplib.cc)
# Debian's switches: OpenSSL, zlib and Brotli, and poll() in place of select()
# (its rules file); its language level.
target_compile_definitions(zr_httplib_tsan PRIVATE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT
                           CPPHTTPLIB_BROTLI_SUPPORT CPPHTTPLIB_USE_POLL)
set_target_properties(zr_httplib_tsan PROPERTIES CXX_STANDARD 11 UNITY_BUILD OFF)
target_compile_options(zr_httplib_tsan PRIVATE -w)
target_include_directories(zr_httplib_tsan SYSTEM PUBLIC ${zr_httplib_dir}/split)
target_link_libraries(zr_httplib_tsan PUBLIC OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB PkgConfig::ZR_BROTLI
                      Threads::Threads)
