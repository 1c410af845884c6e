target_sources(zelk_api PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConversationMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationMapping.h
  ${CMAKE_CURRENT_LIST_DIR}/ConversationRecords.h
  ${CMAKE_CURRENT_LIST_DIR}/ConversationResults.h
  ${CMAKE_CURRENT_LIST_DIR}/ConversationService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationService.h
)
