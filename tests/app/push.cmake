zelk_add_test(tst_push_registrar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_push_registrar.cpp LIBS zelk_app zelk_test_support)
