# The chat and presence sockets of the development server.
find_package(Qt6 REQUIRED COMPONENTS WebSockets)
target_sources(zelk_devserver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SocketHub.cpp ${CMAKE_CURRENT_LIST_DIR}/SocketHub.h
  ${CMAKE_CURRENT_LIST_DIR}/CallSwitchboard.cpp ${CMAKE_CURRENT_LIST_DIR}/CallSwitchboard.h
  ${CMAKE_CURRENT_LIST_DIR}/MediaToken.cpp ${CMAKE_CURRENT_LIST_DIR}/MediaToken.h
)
target_link_libraries(zelk_devserver PUBLIC Qt6::WebSockets)
