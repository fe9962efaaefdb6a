# kel_gtest_suites(<program> WORKING_DIRECTORY <dir> LABELS <labels>...)
#
# Registers a GoogleTest program with ctest as one test per suite
# ("<Suite>", run as `<program> --gtest_filter=<Suite>.*`), not one per test.
# A sanitizer test process costs about a quarter of a second before its first
# test (loading, the sanitizers' start, the leak check at exit; a Qt program
# that starts its own X server more): most tests take less than that, so per
# test ctest spent about a third of its time starting processes. A suite's
# tests run in one process, as they do when the program is run whole.
#
# The suites are listed when ctest starts (the program is asked with
# --gtest_list_tests, again only after it was rebuilt). Suites named
# *Quality* measure signal quality against reference implementations and
# also carry the label "quality" (ctest -LE quality leaves them out). A suite
# name that an earlier program already registered is qualified by the
# program: "<program>.<Suite>".
set(KEL_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KelGTestSuitesAdd.cmake)

function(kel_gtest_suites program)
  cmake_parse_arguments(arg "" "WORKING_DIRECTORY" "LABELS" ${ARGN})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites_include.cmake)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake)
  string(JOIN ";" labels ${arg_LABELS})
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(kel_suites_program \"$<TARGET_FILE:${program}>\")
set(kel_suites_name \"${program}\")
set(kel_suites_list \"${list_file}\")
set(kel_suites_workdir \"${arg_WORKING_DIRECTORY}\")
set(kel_suites_labels \"${labels}\")
include(\"${KEL_GTEST_SUITES_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
