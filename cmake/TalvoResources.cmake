# talvo_resources(<target>): the UI's resources (scripts/ui-resources renders
# the drawings, compiles the translations, adds the fonts and the tones), put
# into one resource file whose objects every program linking <target> gets
# (so its registration runs without a call from the program).
find_program(TALVO_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_file(TALVO_FONT_EXTRALIGHT DejaVuSans-ExtraLight.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED NO_DEFAULT_PATH)
find_file(TALVO_FONT_LICENCE copyright PATHS /usr/share/doc/fonts-dejavu-extra REQUIRED NO_DEFAULT_PATH)
function(talvo_resources target)
  set(src ${PROJECT_SOURCE_DIR}/source/resources)
  set(out ${CMAKE_BINARY_DIR}/resources)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${src}/*)
  get_filename_component(fonts ${TALVO_FONT_EXTRALIGHT} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}/twui.qrc.stamp ${out}/twui.qrc
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/ui-resources ${src} ${out}
            $<TARGET_FILE:Qt5::lrelease> ${TALVO_RSVG_CONVERT} ${fonts} ${TALVO_FONT_LICENCE}
    COMMAND ${CMAKE_COMMAND} -E touch ${out}/twui.qrc.stamp
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/scripts/ui-resources
    COMMENT "UI resources")
  add_custom_command(
    OUTPUT ${out}/qrc_twui.cpp
    COMMAND Qt5::rcc --name twui -o ${out}/qrc_twui.cpp ${out}/twui.qrc
    DEPENDS ${out}/twui.qrc.stamp)
  add_library(${target}_resources OBJECT ${out}/qrc_twui.cpp)
  set_target_properties(${target}_resources PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
  target_sources(${target} INTERFACE $<TARGET_OBJECTS:${target}_resources>)
  add_dependencies(${target} ${target}_resources)
endfunction()
