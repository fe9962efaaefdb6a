# kel_module(<target> <folder> [deps...])
#
# One static library per module folder. Sources are the folder's own *.cpp
# files (not its Tests/ or Bench/ subfolders). Tests/*.cpp become one GoogleTest
# program <target>_tests run by ctest; Bench/*.cpp one benchmark program
# <target>_bench. New files are picked up without editing this file.
#
# With KEL_UNITY the library compiles as a unity build: its sources are
# #included a batch at a time into a few generated files, so the standard
# headers are parsed and their templates optimised once per batch instead of
# once per file. That asks two things of a library's sources: file-local
# helpers (anonymous namespace, static) are named uniquely within the module,
# and kernels compiled for an instruction set above the baseline keep their
# own objects (files named …Ssse3/Sse41/Sse42/Avx/ShaNi/AesNi, which
# scripts/isa-audit skips by name). A source whose file-local names clash
# with a neighbour's keeps its own object too: list it in
# KEL_UNITY_OWN_OBJECT below (or rename the helper). A target that cannot be
# built that way (code generators such as Qt's moc) turns it off after its
# kel_module line:
#   set_target_properties(<target> PROPERTIES UNITY_BUILD OFF)
# Test and benchmark programs are never unity builds.
option(KEL_UNITY "Compile the module libraries as unity builds" OFF)
set(KEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity file of a module library")
# Sources (from the top of the tree) whose file-local helpers share names
# with another source of their module.
set(KEL_UNITY_OWN_OBJECT
    Kel/Security/KelSha1.cpp
    Kel/Os/KelTimer.cpp
    Kel/Os/KelCallerGuard.cpp
    Kel/Os/KelMallocAllocator.cpp
    Kel/Transport/KelRtpStreamFramer.cpp
    Kel/Transport/KelSocketAddress.cpp
    Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTcpTransport.cpp
    Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyUdpTransport.cpp
    Kel/ConferenceServer/ConnMgr/KelCsConnMgrConn.cpp
    Kel/ConferenceServer/ContactMgr/KelCsContactMgrContact.cpp
    Products/Common/WpadClient/AppWpadPac.cpp
    Products/Common/WpadClient/AppWpadSystem.cpp
)
foreach(src IN LISTS KEL_UNITY_OWN_OBJECT)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()

function(kel_module target folder)
  set(deps ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
    if(KEL_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KEL_UNITY_BATCH_SIZE})
      # GCC warns when a type of a header holds a file-local type; in a unity
      # file every source is an included file, so a source's own record of
      # file-local parts would warn there and nowhere else.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
      foreach(src IN LISTS srcs)
        if(src MATCHES "(Ssse3|Sse41|Sse42|Avx|ShaNi|AesNi)[^/]*$")
          set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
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
