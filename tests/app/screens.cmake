# The launch screens: view models without a window, and each screen drawn
# offscreen into build/screenshots for a reviewer to look at.
zelk_add_test(tst_sign_in_view_model SOURCES tst_sign_in_view_model.cpp LIBS zelk_test_support zelk_screens)
zelk_add_test(tst_profile_completion SOURCES tst_profile_completion.cpp LIBS zelk_test_support zelk_screens)
zelk_add_test(tst_launch_view_models SOURCES tst_launch_view_models.cpp LIBS zelk_screens)
zelk_add_test(tst_screen_shots SOURCES tst_screen_shots.cpp LIBS zelk_test_support zelk_screens zelk_screensplugin)
target_compile_definitions(tst_screen_shots PRIVATE ZELK_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
