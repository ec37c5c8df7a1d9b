# Shared build helpers: every module registers itself here so that the
# program and the tests link whatever modules exist.

if(WIN32)
  set(TLV_PLATFORM windows)
  set(TLV_EXE_NAME Tolvana)
else()
  set(TLV_PLATFORM posix)
  set(TLV_EXE_NAME tolvana)
endif()

# A test's time limit only catches a hang; it never measures. A test that is
# slow because the machine is busy must still pass, so every test has this one
# bound.
set(TLV_TEST_HANG_BOUND 3600)
if(WIN32)
  # Under wine the whole Windows run takes about a minute; a hang there must
  # be told while the Linux run that follows still has its time.
  set(TLV_TEST_HANG_BOUND 1200)
endif()

# Header-only libraries from Debian's /usr/include, reachable from the
# cross compiler without exposing glibc's own headers to it.
set(TLV_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${TLV_THIRD_PARTY_INCLUDE})
foreach(dir nlohmann boost)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${TLV_THIRD_PARTY_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${TLV_THIRD_PARTY_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

# Headers that the build writes (the identity with the project's version).
set(TLV_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated_include)

add_library(tlv_options INTERFACE)
target_include_directories(tlv_options INTERFACE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/libs/common/src ${CMAKE_SOURCE_DIR}/libs/core/src
  ${CMAKE_SOURCE_DIR}/libs/upd/src ${TLV_GENERATED_INCLUDE})
target_include_directories(tlv_options SYSTEM INTERFACE ${TLV_THIRD_PARTY_INCLUDE})
target_compile_options(tlv_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(WIN32)
  target_compile_definitions(tlv_options INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_options(tlv_options INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(tlv_options INTERFACE Threads::Threads)
endif()

function(tlv_add_subdirs parent)
  file(GLOB children CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${parent} ${CMAKE_SOURCE_DIR}/${parent}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${parent}/${child}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${parent}/${child})
    endif()
  endforeach()
endfunction()

# tlv_module(NAME SOURCES a.cpp ... [POSIX x_posix.cpp ...] [WINDOWS x_windows.cpp ...] [DEPS tlv_base ...])
# Makes the static library tlv_NAME and registers it for the program.
function(tlv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;POSIX;WINDOWS;DEPS;LIBS_POSIX;LIBS_WINDOWS" ${ARGN})
  set(srcs ${M_SOURCES})
  if(WIN32)
    list(APPEND srcs ${M_WINDOWS})
  else()
    list(APPEND srcs ${M_POSIX})
  endif()
  add_library(tlv_${name} STATIC ${srcs})
  target_link_libraries(tlv_${name} PUBLIC tlv_options ${M_DEPS})
  if(WIN32)
    target_link_libraries(tlv_${name} PUBLIC ${M_LIBS_WINDOWS})
  else()
    target_link_libraries(tlv_${name} PUBLIC ${M_LIBS_POSIX})
  endif()
  set_property(GLOBAL APPEND PROPERTY TLV_MODULES tlv_${name})
endfunction()

# Depth first through the modules' DEPS: `order` gets every module after
# the modules it uses (used by tlv_link_program).
function(tlv_visit_module mod)
  if(mod IN_LIST seen)
    return()
  endif()
  list(APPEND seen ${mod})
  get_target_property(deps ${mod} LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if(dep IN_LIST mods)
      tlv_visit_module(${dep})
    endif()
  endforeach()
  list(APPEND order ${mod})
  set(seen ${seen} PARENT_SCOPE)
  set(order ${order} PARENT_SCOPE)
endfunction()

# The program links every registered module; called once at the top level
# after all modules were added. They are listed users first, so the linker
# meets each library once, after everything that needs it.
function(tlv_link_program)
  get_property(mods GLOBAL PROPERTY TLV_MODULES)
  set(seen)
  set(order)
  foreach(mod IN LISTS mods)
    tlv_visit_module(${mod})
  endforeach()
  list(REVERSE order)
  if(TARGET ${TLV_EXE_NAME})
    target_link_libraries(${TLV_EXE_NAME} PRIVATE ${order})
  endif()
endfunction()

function(tlv_setup_gtest)
  if(WIN32)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(TLV_GTEST_LIBS gtest gmock gtest_main PARENT_SCOPE)
  else()
    find_package(GTest REQUIRED)
    set(TLV_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main PARENT_SCOPE)
  endif()
endfunction()

# tlv_unit_test(NAME SOURCES a_test.cpp ... DEPS tlv_base ... [LABELS x] [POSIX_ONLY])
# One GoogleTest executable per module, run by ctest (under wine on the
# Windows build through CMAKE_CROSSCOMPILING_EMULATOR).
function(tlv_unit_test name)
  cmake_parse_arguments(T "POSIX_ONLY" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(WIN32 AND T_POSIX_ONLY)
    return()
  endif()
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE tlv_options ${T_DEPS} ${TLV_GTEST_LIBS})
  # The support shared by every module's tests (tests/support).
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(WIN32)
    target_link_options(test_${name} PRIVATE -mconsole)
  endif()
  add_test(NAME unit_${name} COMMAND test_${name})
  # GTEST_BRIEF: a failing test prints its failures and little else, so a
  # shortened log (CI keeps only part of a long one) still shows them.
  set_tests_properties(unit_${name} PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT ${TLV_TEST_HANG_BOUND}
    ENVIRONMENT "TLV_SOURCE_DIR=${CMAKE_SOURCE_DIR};TLV_BINARY_DIR=${CMAKE_BINARY_DIR};GTEST_BRIEF=1")
endfunction()
