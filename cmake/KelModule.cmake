# kel_module(<target> <folder> [deps...])
#
# One static library per module folder. Sources are the folder's own *.cpp
# files (not its Tests/ or Bench/ subfolders). Tests/*.cpp become one GoogleTest
# program <target>_tests run by ctest; Bench/*.cpp one benchmark program
# <target>_bench. New files are picked up without editing this file.
function(kel_module target folder)
  set(deps ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()

  if(KEL_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Tests/*.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      # Where ctest runs the program; the ThreadSanitizer stage runs it there too.
      file(WRITE ${CMAKE_BINARY_DIR}/${target}_tests.workdir "${PROJECT_SOURCE_DIR}/${folder}/Tests")
      target_link_libraries(${target}_tests PRIVATE ${target} kel_testing GTest::gtest GTest::gmock)
      target_precompile_headers(${target}_tests REUSE_FROM kel_testing)
      # Suites named *Quality* measure signal quality against reference
      # implementations; they also carry the label "quality", so a run can
      # leave them out (ctest -LE quality).
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           TEST_FILTER "-*Quality*.*"
                           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/Tests
                           PROPERTIES LABELS ${target})
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           TEST_FILTER "*Quality*.*" TEST_LIST ${target}_QUALITY_TESTS
                           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/Tests)
      # Discovery takes one value per property; the two labels are set once
      # the discovered names are known.
      set(labels ${CMAKE_CURRENT_BINARY_DIR}/${target}_quality_labels.cmake)
      file(WRITE ${labels}
           "if(${target}_QUALITY_TESTS)\n"
           "  set_tests_properties(\${${target}_QUALITY_TESTS} PROPERTIES LABELS \"${target};quality\")\n"
           "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
    endif()
  endif()

  if(KEL_BUILD_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Bench/*.cpp)
    if(benches)
      add_executable(${target}_bench ${benches})
      target_link_libraries(${target}_bench PRIVATE ${target} benchmark::benchmark benchmark::benchmark_main)
    endif()
  endif()
endfunction()
