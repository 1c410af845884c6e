# The socket layer and the WebSocket service.
find_package(Qt6 REQUIRED COMPONENTS WebSockets)
target_sources(zelk_realtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WebSocket.cpp ${CMAKE_CURRENT_LIST_DIR}/WebSocket.h
  ${CMAKE_CURRENT_LIST_DIR}/WebSocketService.cpp ${CMAKE_CURRENT_LIST_DIR}/WebSocketService.h
  ${CMAKE_CURRENT_LIST_DIR}/WebSocketHandshake.cpp
)
target_link_libraries(zelk_realtime PUBLIC zelk_api Qt6::WebSockets)
