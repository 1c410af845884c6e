# The conversation repository over a real store file, against the
# in-process development server with scripted replies and virtual time.
zelk_add_test(tst_conversation_repository
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_repository.cpp ${CMAKE_CURRENT_LIST_DIR}/ConversationFixture.h
  LIBS zelk_repositories zelk_test_support)
zelk_add_test(tst_conversation_repository_actions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_repository_actions.cpp ${CMAKE_CURRENT_LIST_DIR}/ConversationFixture.h
  LIBS zelk_repositories zelk_test_support)
