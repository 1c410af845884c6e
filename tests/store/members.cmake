zelk_add_test(tst_member_repository SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_member_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RawSql.h LIBS zelk_repositories zelk_test_support)
