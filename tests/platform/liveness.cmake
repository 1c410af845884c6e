# Clock, network path and sleep/wake layers.
zelk_add_test(tst_clock SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_clock.cpp LIBS zelk_platform)
zelk_add_test(tst_network_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_network_path.cpp LIBS zelk_platform Qt6::Network)
zelk_add_test(tst_sleep_wake SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sleep_wake.cpp LIBS zelk_platform)

# The same executable against a stand-in logind on a private bus: nothing of
# the machine's buses is touched, and it runs in CI (root, no system bus).
add_test(NAME tst_sleep_wake_bus
  COMMAND dbus-run-session --config-file=${PROJECT_SOURCE_DIR}/tests/realtime/private-bus.conf -- $<TARGET_FILE:tst_sleep_wake>)
set_tests_properties(tst_sleep_wake_bus PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELK_PRIVATE_BUS=1" TIMEOUT 120)
