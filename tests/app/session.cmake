# The application state against the in-process server, and the whole window
# signing a new person in.
zelk_add_test(tst_app_state SOURCES tst_app_state.cpp LIBS zelk_test_support zelk_app)
zelk_add_test(tst_end_to_end SOURCES tst_end_to_end.cpp LIBS zelk_test_support zelk_root zelk_rootplugin)
zelk_add_test(tst_content_view_model SOURCES tst_content_view_model.cpp LIBS zelk_test_support zelk_root)
