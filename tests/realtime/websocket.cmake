# Socket service over fake sockets, and over real loopback sockets against
# the development server.
zelk_add_test(tst_websocket_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_websocket_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeWebSocket.h LIBS zelk_realtime zelk_test_support)
zelk_add_test(tst_websocket_liveness SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_websocket_liveness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeWebSocket.h LIBS zelk_realtime zelk_test_support)
zelk_add_test(tst_websocket_recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_websocket_recovery.cpp
  LIBS zelk_realtime zelk_test_support)
zelk_add_test(tst_websocket_relay SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_websocket_relay.cpp
  LIBS zelk_realtime zelk_test_support Qt6::WebSockets)

if(ZELK_FUZZ)
  # The readers alone, without the HTTP client.
  add_executable(fuzz_websocket_events ${CMAKE_CURRENT_LIST_DIR}/fuzz_websocket_events.cpp
    ${PROJECT_SOURCE_DIR}/src/realtime/WebSocket.cpp ${PROJECT_SOURCE_DIR}/src/realtime/WebSocket.h
    ${PROJECT_SOURCE_DIR}/src/realtime/WebSocketService.cpp ${PROJECT_SOURCE_DIR}/src/realtime/WebSocketService.h)
  target_include_directories(fuzz_websocket_events PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fuzz_websocket_events PRIVATE zelk_model zelk_platform Qt6::Network Qt6::WebSockets QCoro6::Core)
  target_link_options(fuzz_websocket_events PRIVATE -fsanitize=fuzzer)
endif()
