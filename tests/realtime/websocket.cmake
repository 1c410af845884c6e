# Socket service over fake sockets, and over real loopback sockets against
# the development server.
zelk_add_test(tst_websocket_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_websocket_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeWebSocket.h LIBS zelk_realtime zelk_test_support)
