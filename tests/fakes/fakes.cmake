# Makes the target tlv_fakes available to a test folder (and tlv_fake_peer on
# POSIX builds). On Windows only plain HTTP fakes exist.
if(NOT TARGET tlv_fakes)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fakes ${CMAKE_BINARY_DIR}/tests/fakes)
endif()
