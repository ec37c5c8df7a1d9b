# The loopback server's request framing under libFuzzer. With -DTLV_FUZZ=ON
# and clang (CC=clang-16 CXX=clang++-16) the fuzz target is built alone, from
# the framing's own source; every normal test run replays the committed
# corpus through the same entry point.
#   cmake -S . -B build/fuzz -G Ninja -DTLV_FUZZ=ON \
#     -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
#   cmake --build build/fuzz --target http_request_fuzz
#   build/fuzz/http_request_fuzz -max_total_time=600 NEW_FOLDER tests/fuzz/http_request_corpus
set(TLV_HTTP_REQUEST_FUZZ ${CMAKE_CURRENT_LIST_DIR})
if(TLV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TLV_FUZZ needs clang (libFuzzer)")
  endif()
  add_executable(http_request_fuzz ${TLV_HTTP_REQUEST_FUZZ}/http_request_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/libs/core/src/loopback/http_frame.cpp)
  target_include_directories(http_request_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/libs/core/src)
  target_compile_options(http_request_fuzz PRIVATE -g -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=all)
  target_link_options(http_request_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=all)
elseif(BUILD_TESTING AND NOT WIN32)
  add_executable(http_request_replay ${TLV_HTTP_REQUEST_FUZZ}/http_request_replay.cpp
    ${TLV_HTTP_REQUEST_FUZZ}/http_request_fuzz.cpp)
  target_link_libraries(http_request_replay PRIVATE tlv_options tlv_loopback)
  add_test(NAME fuzz_http_request_corpus
    COMMAND http_request_replay ${TLV_HTTP_REQUEST_FUZZ}/http_request_corpus)
  set_tests_properties(fuzz_http_request_corpus PROPERTIES LABELS "unit;fuzz" TIMEOUT ${TLV_TEST_HANG_BOUND})
endif()
