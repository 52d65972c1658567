# The station window (Qt Widgets): travik-station-gui, a view of the station engine for the people
# of a production line; included by station/CMakeLists.txt.
add_library(travik_station_window STATIC
  uStationWindow.cpp uStationWindow.h
  uStationWindowModel.cpp uStationWindowModel.h
  uStationWindowShift.cpp uStationWindowShift.h
  uStationWindowOptions.cpp uStationWindowOptions.h)
set_target_properties(travik_station_window PROPERTIES AUTOMOC ON)
target_include_directories(travik_station_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(travik_station_window PUBLIC travik_station_core travik_ui_gui Qt6::Widgets)

add_executable(travik-station-gui WIN32 gui_main.cpp)
target_link_libraries(travik-station-gui PRIVATE travik_station_window travik_version)
# The window starts the update program beside itself.
add_dependencies(travik-station-gui travik-update)
