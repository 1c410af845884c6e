# Single instance and deep links: the probe is a second launch of the client.
add_executable(zelk_instance_probe ${CMAKE_CURRENT_LIST_DIR}/instance_probe.cpp)
target_link_libraries(zelk_instance_probe PRIVATE zelk_platform)
zelk_add_test(tst_single_instance SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_single_instance.cpp LIBS zelk_platform Qt6::Network)
target_compile_definitions(tst_single_instance PRIVATE ZELK_INSTANCE_PROBE="$<TARGET_FILE:zelk_instance_probe>")
add_dependencies(tst_single_instance zelk_instance_probe)

zelk_add_test(tst_appearance SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_appearance.cpp LIBS zelk_platform Qt6::Gui)
# Again against a stand-in portal on a private session bus.
add_test(NAME tst_appearance_bus
  COMMAND dbus-run-session --config-file=${PROJECT_SOURCE_DIR}/tests/realtime/private-bus.conf -- $<TARGET_FILE:tst_appearance>)
set_tests_properties(tst_appearance_bus PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELK_PRIVATE_BUS=1" TIMEOUT 120)
