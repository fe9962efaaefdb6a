# Installs the desktop component (menu entry, icons, licence text) into a
# fresh prefix below BUILD and checks what a desktop and the uninstaller
# expect to find there. Run: cmake -DBUILD=<build dir> -P TalvoInstallCheck.cmake
set(prefix "${BUILD}/install-check/pre fix")
file(REMOVE_RECURSE "${BUILD}/install-check")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component desktop --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the desktop component failed: ${status}")
endif()
set(root "${prefix}/Talvo/Talvo Desktop")
foreach(file "${root}/license.txt" "${prefix}/share/applications/talvo-desktop.desktop"
        "${prefix}/share/icons/hicolor/scalable/apps/talvo-desktop.svg"
        "${prefix}/share/icons/hicolor/48x48/apps/talvo-desktop.png"
        "${prefix}/share/icons/hicolor/128x128/apps/talvo-desktop.png"
        "${prefix}/share/icons/hicolor/256x256/apps/talvo-desktop.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing: ${file}")
  endif()
endforeach()
file(READ "${root}/license.txt" licence)
if(NOT licence MATCHES "Talvo Desktop" OR NOT licence MATCHES "DejaVu")
  message(FATAL_ERROR "the licence text lacks the product's or the fonts' licence")
endif()
file(STRINGS "${prefix}/share/applications/talvo-desktop.desktop" lines)
list(GET lines 0 first)
if(NOT first STREQUAL "[Desktop Entry]")
  message(FATAL_ERROR "not a desktop entry: ${first}")
endif()
# The program's path holds blanks: quoted on the Exec line, plain on TryExec.
set(program "${prefix}/Talvo/Talvo Desktop/Quor/bin/Quor")
foreach(expected "Exec=\"${program}\"" "TryExec=${program}" "Icon=talvo-desktop" "Type=Application")
  list(FIND lines "${expected}" found)
  if(found LESS 0)
    message(FATAL_ERROR "the entry lacks: ${expected}")
  endif()
endforeach()
# The icon at 256 pixels is 256 by 256 (PNG header: width and height at 16).
file(READ "${prefix}/share/icons/hicolor/256x256/apps/talvo-desktop.png" header LIMIT 24 HEX)
string(SUBSTRING "${header}" 32 16 size)
if(NOT size STREQUAL "0000010000000100")
  message(FATAL_ERROR "the 256-pixel icon measures ${size}")
endif()
file(REMOVE_RECURSE "${BUILD}/install-check")
message(STATUS "1 passed, 0 failed")
