zelk_add_test(tst_organization_mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_organization_mapping.cpp LIBS zelk_api)
