# The conversation repository, in the target the repositories share
# (members.cmake, included before this, makes it).
target_sources(zelk_repositories PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConversationCacheMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationRepository.cpp ${CMAKE_CURRENT_LIST_DIR}/ConversationRepository.h)
