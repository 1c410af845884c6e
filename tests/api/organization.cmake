zelk_add_test(tst_organization_mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_organization_mapping.cpp LIBS zelk_api)
zelk_add_test(tst_organization_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_organization_service.cpp LIBS zelk_test_support)
zelk_add_test(tst_auth_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_auth_service.cpp LIBS zelk_test_support)
