# kel_module(<target> <folder> [deps...])
#
# One static library per module folder. Sources are the folder's own *.cpp
# files (not its Tests/ or Bench/ subfolders). Tests/*.cpp become one GoogleTest
# program <target>_tests run by ctest; Bench/*.cpp one benchmark program
# <target>_bench. New files are picked up without editing this file.
#
# A Qt module says QT among its dependencies: its Linux sources in linux/ join
# the library, moc and rcc run on it, main.cpp stays out (the program's own),
# and each Tests/*Tests.cpp becomes a program of its own, <target>_<file>,
# with one QApplication (Kel/Testing/KelTestQtMain.cpp) and the shared code of
# Tests/Support/. Its tests carry the label "ui" (offscreen) unless
# <target>_<file>_LABELS names others before the kel_module line (x11, wm,
# tray, dbus, webengine, e2e: the program then runs on a private Xvfb).
function(kel_module target folder)
  set(deps ${ARGN})
  set(qt OFF)
  if("QT" IN_LIST deps)
    set(qt ON)
    list(REMOVE_ITEM deps QT)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  if(qt)
    # Headers are sources too, so that moc learns of a new header at once.
    file(GLOB linux_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/linux/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/linux/*.h
         ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    file(GLOB qrcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.qrc)
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    list(APPEND srcs ${linux_srcs} ${qrcs})
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
    if(qt)
      # moc output and unity batches do not mix (one Q_OBJECT per batch).
      set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON UNITY_BUILD OFF)
      kel_autogen_on_new_files(${target} ${srcs})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()

  if(KEL_BUILD_TESTS AND qt)
    kel_qt_tests(${target} ${folder})
  elseif(KEL_BUILD_TESTS)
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

# moc's step under Ninja reruns only when a file it already read changes; a
# new file (a glob change, which configures again) would go unseen. So when a
# target's file list changes, its step's stamp is removed.
function(kel_autogen_on_new_files target)
  set(list_file ${CMAKE_BINARY_DIR}/CMakeFiles/${target}_autogen_files.txt)
  string(JOIN "\n" files ${ARGN})
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL files)
    file(WRITE ${list_file} "${files}")
    file(REMOVE ${CMAKE_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# The test programs of a Qt module (see kel_module): one per Tests/*Tests.cpp.
function(kel_qt_tests target folder)
  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Tests/*Tests.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/Tests/Support/*.cpp
       ${PROJECT_SOURCE_DIR}/${folder}/Tests/Support/*.h)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    set(program ${target}_${stem})
    set(labels ui)
    if(DEFINED ${program}_LABELS)
      set(labels ${${program}_LABELS})
    endif()
    add_executable(${program} ${test} ${support} ${PROJECT_SOURCE_DIR}/Kel/Testing/KelTestQtMain.cpp)
    target_link_libraries(${program} PRIVATE ${target} kel_testing_qt kel_testing GTest::gtest GTest::gmock)
    # Qt's position-independent flags differ from the shared precompiled header's.
    set_target_properties(${program} PROPERTIES AUTOMOC ON AUTORCC ON UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON)
    kel_autogen_on_new_files(${program} ${test} ${support})
    if(NOT labels STREQUAL "ui")
      # Anything beyond "ui" needs a real X server: the program starts a private Xvfb.
      target_compile_definitions(${program} PRIVATE KEL_TEST_QT_XCB=1)
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/${program}.workdir "${PROJECT_SOURCE_DIR}/${folder}/Tests")
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/Tests
                         PROPERTIES LABELS "${target}")
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
    file(WRITE ${file}
         "if(${program}_TESTS)\n"
         "  set_tests_properties(\${${program}_TESTS} PROPERTIES LABELS \"${target};${labels}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endforeach()
endfunction()
