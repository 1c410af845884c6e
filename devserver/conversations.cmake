# Conversations, messages and their procedures, with the generated seed.
target_sources(zelk_devserver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConversationRoutes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationSeed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationStore.cpp ${CMAKE_CURRENT_LIST_DIR}/ConversationStore.h
  ${CMAKE_CURRENT_LIST_DIR}/Conversations.h
)
