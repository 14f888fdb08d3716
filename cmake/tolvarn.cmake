# tolvarn_library(NAME DIR): a static library of every non-test .cc file in
# the calling folder (main.cc excluded), plus a GoogleTest binary of its
# *_test.cc files when there are any.
function(tolvarn_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(REMOVE_ITEM srcs ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  if(NOT srcs)
    # A folder whose modules are not written yet still gives a library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cc)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(tests)
    set(TOLVARN_TESTS_${name} ${tests} PARENT_SCOPE)
  endif()
endfunction()

# tolvarn_tests(NAME SOURCES...): a test binary on the whole door, each test
# discovered into CTest separately.
function(tolvarn_tests name)
  if(NOT ARGN OR TOLVARN_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tolvarn_all tolvarn_testutil tolvarn_sample tolvarn_test_main GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
include(GoogleTest)
