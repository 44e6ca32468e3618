# The bare Qt tray program the notifier's idle memory is compared with.
find_package(Qt6 COMPONENTS Widgets)
if(Qt6Widgets_FOUND)
  add_executable(norvane-bench-idle idle/BareTray.cpp)
  target_link_libraries(norvane-bench-idle PRIVATE Qt6::Widgets)
endif()
