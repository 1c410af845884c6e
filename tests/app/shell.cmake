# The application shell: activation, the window and its menus, URLs from the
# desktop, and the root's small views drawn into build/screenshots.
zelk_add_test(tst_shell SOURCES tst_shell.cpp LIBS zelk_test_support zelk_root zelk_rootplugin)
target_compile_definitions(tst_shell PRIVATE ZELK_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
