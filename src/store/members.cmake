# The repositories over the cache, the server and the sockets share one
# target; each adds its own sources to it.
if(NOT TARGET zelk_repositories)
  add_library(zelk_repositories STATIC)
  target_include_directories(zelk_repositories PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(zelk_repositories PUBLIC zelk_store zelk_api zelk_realtime QCoro6::Core)
endif()
target_sources(zelk_repositories PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MemberRepository.cpp ${CMAKE_CURRENT_LIST_DIR}/MemberRepository.h)
