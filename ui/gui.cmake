# The desktop program's windows (Qt Widgets); included by ui/CMakeLists.txt. Ports come and go as
# WM_DEVICECHANGE broadcasts on Windows, as device nodes elsewhere.
if(WIN32)
  set(travik_port_watcher uPortWatcherWin32.cpp)
else()
  set(travik_port_watcher uPortWatcher.cpp)
endif()
add_library(travik_ui_gui STATIC
  uMain.cpp uMain.h uMain.ui
  uProtocol.cpp uProtocol.h uProtocol.ui
  uInfo.cpp uInfo.h uInfo.ui
  uMessage.cpp uMessage.h uMessage.ui
  uQtNotificationSink.cpp uQtNotificationSink.h
  ${travik_port_watcher} uPortWatcher.h
  uWindowPlace.cpp uWindowPlace.h
  uFileNames.cpp uFileNames.h
  uDialogs.cpp uDialogs.h)
set_target_properties(travik_ui_gui PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(travik_ui_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(travik_ui_gui PUBLIC travik_ui_core travik_core Qt6::Widgets)

# On X11 the window manager is asked for the frame of a window before the window first shows, so
# that it is placed right from the start, and told which window the Report window belongs to
# (libxcb, the X protocol library under Qt's X11 platform).
if(UNIX AND NOT APPLE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(travik_ui_gui PRIVATE PkgConfig::XCB)
  target_compile_definitions(travik_ui_gui PRIVATE TRAVIK_X11)
endif()
