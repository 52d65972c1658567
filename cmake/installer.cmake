# The Windows installer (NSIS): `cmake --build build-win --target installer` makes
# travik-update-<version>-setup.exe next to the programs, in bin/.
find_program(TRAVIK_MAKENSIS makensis)
if(NOT TRAVIK_MAKENSIS)
  message(STATUS "makensis not found: no installer target (scripts/windows/setup installs NSIS)")
  return()
endif()
set(TRAVIK_INSTALLER ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/travik-update-${PROJECT_VERSION}-setup.exe)
set(TRAVIK_INSTALLER_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/travik-update.nsi)
# travik-record is in the build where libpq for Windows is (scripts/windows/build gives it).
set(TRAVIK_INSTALLER_RECORD)
if(TARGET travik-record)
  set(TRAVIK_INSTALLER_RECORD -DRECORD_EXE=$<TARGET_FILE:travik-record>)
  set(TRAVIK_INSTALLER_RECORD_TARGET travik-record)
  # The Chart.js that its report pages carry, read from beside the program.
  if(TARGET travik_chart_js)
    list(APPEND TRAVIK_INSTALLER_RECORD -DCHART_JS=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/chart.min.js)
    list(APPEND TRAVIK_INSTALLER_RECORD_TARGET travik_chart_js)
  endif()
endif()
add_custom_command(
  OUTPUT ${TRAVIK_INSTALLER}
  COMMAND ${TRAVIK_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
          -DGUI_EXE=$<TARGET_FILE:travik-update-gui> -DCLI_EXE=$<TARGET_FILE:travik-update>
          -DSTATION_EXE=$<TARGET_FILE:travik-station>
          -DSTATION_GUI_EXE=$<TARGET_FILE:travik-station-gui> ${TRAVIK_INSTALLER_RECORD}
          -DOUT_FILE=${TRAVIK_INSTALLER} ${TRAVIK_INSTALLER_SCRIPT}
  DEPENDS ${TRAVIK_INSTALLER_SCRIPT} travik-update-gui travik-update travik-station
          travik-station-gui ${TRAVIK_INSTALLER_RECORD_TARGET}
  COMMENT "Making the installer"
  VERBATIM)
add_custom_target(installer DEPENDS ${TRAVIK_INSTALLER})
