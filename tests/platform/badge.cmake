# The dock badge, and the same executable on a private session bus.
zelk_add_test(tst_dock_badge SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dock_badge.cpp LIBS zelk_platform Qt6::DBus)
add_test(NAME tst_dock_badge_bus
  COMMAND dbus-run-session --config-file=${PROJECT_SOURCE_DIR}/tests/realtime/private-bus.conf -- $<TARGET_FILE:tst_dock_badge>)
set_tests_properties(tst_dock_badge_bus PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELK_PRIVATE_BUS=1" TIMEOUT 120)
