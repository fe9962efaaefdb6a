# Run by ctest for each program that kel_gtest_suites registered (see
# KelGTestSuites.cmake), with kel_suites_program, kel_suites_name,
# kel_suites_list, kel_suites_workdir and kel_suites_labels set. The suite
# list is kept in kel_suites_list and asked again only when the program is
# newer. kel_suites_seen holds the names registered so far in this directory;
# <kel_suites_name>_TESTS the program's own, for properties set on them later
# (a test include file after this one, such as a resource lock).
if(NOT EXISTS "${kel_suites_program}")
  add_test("${kel_suites_name}_NOT_BUILT" "${kel_suites_name}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${kel_suites_list}" OR "${kel_suites_program}" IS_NEWER_THAN "${kel_suites_list}")
  execute_process(COMMAND "${kel_suites_program}" --gtest_list_tests
                  WORKING_DIRECTORY "${kel_suites_workdir}" TIMEOUT 60
                  OUTPUT_VARIABLE kel_suites_out ERROR_VARIABLE kel_suites_err RESULT_VARIABLE kel_suites_rc)
  if(NOT kel_suites_rc EQUAL 0)
    # A program that cannot list its tests fails as a test of its own, which
    # shows why when it runs.
    file(REMOVE "${kel_suites_list}")
    add_test("${kel_suites_name}_CANNOT_LIST" "${kel_suites_program}" --gtest_list_tests)
    set_tests_properties("${kel_suites_name}_CANNOT_LIST" PROPERTIES WORKING_DIRECTORY "${kel_suites_workdir}"
                         LABELS "${kel_suites_labels}")
    return()
  endif()
  # A suite is an unindented line "<Suite>." (a comment may follow: typed and
  # value-parameterized suites); anything else the program printed is not.
  string(REGEX MATCHALL "\n[^ \n#]+\\.( [^\n]*)?\n" kel_suites_lines "\n${kel_suites_out}\n")
  set(kel_suites_found "")
  foreach(line IN LISTS kel_suites_lines)
    string(REGEX REPLACE "^\n([^ \n#]+)\\..*" "\\1" suite "${line}")
    if(NOT suite MATCHES "(^|/)DISABLED_")
      list(APPEND kel_suites_found "${suite}")
    endif()
  endforeach()
  file(WRITE "${kel_suites_list}" "set(kel_suites_found \"${kel_suites_found}\")\n")
endif()

include("${kel_suites_list}")
set(${kel_suites_name}_TESTS "")
foreach(suite IN LISTS kel_suites_found)
  set(test "${suite}")
  list(FIND kel_suites_seen "${test}" seen)  # ctest reads this under old policies: no IN_LIST
  if(NOT seen EQUAL -1)
    set(test "${kel_suites_name}.${suite}")
  endif()
  list(APPEND kel_suites_seen "${test}")
  list(APPEND ${kel_suites_name}_TESTS "${test}")
  add_test("${test}" "${kel_suites_program}" "--gtest_filter=${suite}.*")
  set(labels "${kel_suites_labels}")
  if(suite MATCHES "Quality")
    list(APPEND labels quality)
  endif()
  # A suite all of whose tests skipped exits with 77 (Kel/Testing/KelTestSkipCode.h).
  set_tests_properties("${test}" PROPERTIES WORKING_DIRECTORY "${kel_suites_workdir}" LABELS "${labels}"
                       SKIP_RETURN_CODE 77)
endforeach()
