# kel_xsd_binding(<target> <xsd>...)
#
# Generates the binding of each schema description (a restricted XML Schema,
# see Kel/Xml/Generator/README.md) at build time and adds it to <target>.
# For Kel/Foo/Schema/KelBar.xsd the build writes
# <build>/generated/Kel/Foo/KelBarSchema.h and .cpp; code includes the header
# as "Kel/Foo/KelBarSchema.h". Schemas that the description imports are
# tracked through a dependency file, so editing them regenerates it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KEL_XSD_GENERATOR ${PROJECT_SOURCE_DIR}/Kel/Xml/Generator/kelxsdgen.py)
set(KEL_XSD_OUTPUT_ROOT ${PROJECT_BINARY_DIR}/generated)

function(kel_xsd_binding target)
  foreach(xsd IN LISTS ARGN)
    get_filename_component(xsd_abs ${xsd} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    file(RELATIVE_PATH xsd_rel ${PROJECT_SOURCE_DIR} ${xsd_abs})
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${KEL_XSD_GENERATOR} --root ${PROJECT_SOURCE_DIR} --print-outputs ${xsd_rel}
      OUTPUT_VARIABLE outputs OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "kel_xsd_binding: cannot name the outputs of ${xsd_rel}")
    endif()
    # outputs: "<header>;<source>" relative to the output root
    list(GET outputs 0 header_rel)
    list(GET outputs 1 source_rel)
    set(header ${KEL_XSD_OUTPUT_ROOT}/${header_rel})
    set(source ${KEL_XSD_OUTPUT_ROOT}/${source_rel})
    add_custom_command(
      OUTPUT ${header} ${source}
      COMMAND ${Python3_EXECUTABLE} ${KEL_XSD_GENERATOR} --root ${PROJECT_SOURCE_DIR}
              --out ${KEL_XSD_OUTPUT_ROOT} --depfile ${source}.d ${xsd_rel}
      DEPENDS ${xsd_abs} ${KEL_XSD_GENERATOR}
      DEPFILE ${source}.d
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      COMMENT "Generating the XML binding of ${xsd_rel}"
      VERBATIM)
    target_sources(${target} PRIVATE ${source} ${header})
    # Every binding names its file-local helpers alike (BitGet_, CWrapper1,
    # ...): in a unity build (KEL_UNITY) each keeps its own object.
    set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  target_include_directories(${target} PUBLIC ${KEL_XSD_OUTPUT_ROOT})
endfunction()
