# tlv_page_tests(NAME... [FAKES]): one test page_<NAME> for each <NAME>.test.mjs
# of the calling folder, run by node's test runner driving Debian's Chromium
# against the real program. FAKES hands the tests the fake outside peer.
# Not on Windows; skipped where node is missing.
function(tlv_page_tests)
  cmake_parse_arguments(PAGE "FAKES" "" "" ${ARGN})
  if(WIN32)
    return()
  endif()
  find_program(NODE node)
  if(NOT NODE)
    message(STATUS "page tests: node not found, skipped")
    return()
  endif()
  # TLV_IDENTITY: the identity header the build writes, whose version the
  # page shows.
  set(env "TLV_BINARY=${CMAKE_BINARY_DIR}/bin/${TLV_EXE_NAME};TLV_SOURCE=${CMAKE_SOURCE_DIR};TLV_SHOTS=${CMAKE_BINARY_DIR}/page-shots;TLV_IDENTITY=${TLV_GENERATED_INCLUDE}/common/identity.h")
  if(PAGE_FAKES)
    include(${CMAKE_SOURCE_DIR}/tests/fakes/fakes.cmake)
    string(APPEND env ";TLV_FAKE_PEER=$<TARGET_FILE:tlv_fake_peer>")
  endif()
  foreach(name ${PAGE_UNPARSED_ARGUMENTS})
    add_test(NAME page_${name}
      COMMAND ${NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/${name}.test.mjs
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(page_${name} PROPERTIES ENVIRONMENT "${env}"
      RESOURCE_LOCK ports FIXTURES_REQUIRED page_npm TIMEOUT ${TLV_TEST_HANG_BOUND} LABELS page)
  endforeach()
endfunction()
