zelk_add_test(tst_account_rpc SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_account_rpc.cpp LIBS zelk_test_support)
