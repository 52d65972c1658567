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
  uWindowPlace.cpp uWindowPlace.h)
set_target_properties(travik_ui_gui PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(travik_ui_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(travik_ui_gui PUBLIC travik_ui_core travik_core Qt6::Widgets)
