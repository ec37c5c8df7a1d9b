# Makes the target tlv_fakes available to a test folder (POSIX builds only).
if(NOT WIN32 AND NOT TARGET tlv_fakes)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fakes ${CMAKE_BINARY_DIR}/tests/fakes)
endif()
