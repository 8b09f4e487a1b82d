# Brotli's decoder for the Windows target. MinGW-w64 has no Brotli package, so the decoder is
# built from the source of Debian's own brotli package (the release this machine runs), fetched
# with apt's client into the build tree at configure time. Only the Windows shell needs it.
#
# Defines the static library corvantis_brotli_dec (headers under brotli/).

set(_brotli_root "${CMAKE_BINARY_DIR}/brotli-source")
file(GLOB _brotli_src LIST_DIRECTORIES true "${_brotli_root}/src/brotli-*")
if(NOT _brotli_src OR NOT EXISTS "${_brotli_src}/c/dec/decode.c")
  message(STATUS "Fetching the source of Debian's brotli package into ${_brotli_root}")
  file(REMOVE_RECURSE "${_brotli_root}")
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/debian-source.sh" brotli "${_brotli_root}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Fetching Debian's brotli source failed:\n${_err}")
  endif()
  file(GLOB _brotli_src LIST_DIRECTORIES true "${_brotli_root}/src/brotli-*")
endif()

enable_language(C)
file(GLOB _brotli_dec_sources "${_brotli_src}/c/common/*.c" "${_brotli_src}/c/dec/*.c")
add_library(corvantis_brotli_dec STATIC ${_brotli_dec_sources})
target_include_directories(corvantis_brotli_dec SYSTEM PUBLIC "${_brotli_src}/c/include")
# Upstream code: our warning set is not its contract.
target_compile_options(corvantis_brotli_dec PRIVATE -w -O2)
