# The bare Qt tray program the notifier's idle memory is compared with.
find_package(Qt6 COMPONENTS Widgets)
if(Qt6Widgets_FOUND)
  add_executable(norvane-bench-idle idle/BareTray.cpp)
  target_link_libraries(norvane-bench-idle PRIVATE Qt6::Widgets)
endif()
# The notifier's checks driven through its session code: the syncs of a
# check and the memory over many checks.
if(TARGET norvane_session)
  add_executable(norvane-bench-checks idle/CheckDriver.cpp)
  target_link_libraries(norvane-bench-checks PRIVATE norvane_session)
endif()
# Start-up until a window is mapped, on an X display.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(NORVANE_XCB IMPORTED_TARGET xcb)
endif()
if(NORVANE_XCB_FOUND)
  add_executable(norvane-bench-mapwait idle/MapWait.cpp)
  target_link_libraries(norvane-bench-mapwait PRIVATE PkgConfig::NORVANE_XCB)
endif()
