zelk_add_test(tst_conversation_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_records.cpp LIBS zelk_api)
zelk_add_test(tst_conversation_mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_mapping.cpp LIBS zelk_api)

zelk_add_test(tst_conversation_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_service.cpp LIBS zelk_test_support zelk_realtime)
