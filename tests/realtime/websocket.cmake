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
  # The readers alone, without the HTTP client; the platform layers the
  # service creates are compiled in, since their library is not built here.
  set(_platform ${PROJECT_SOURCE_DIR}/src/platform)
  add_executable(fuzz_websocket_events ${CMAKE_CURRENT_LIST_DIR}/fuzz_websocket_events.cpp
    ${PROJECT_SOURCE_DIR}/src/realtime/WebSocket.cpp ${PROJECT_SOURCE_DIR}/src/realtime/WebSocket.h
    ${PROJECT_SOURCE_DIR}/src/realtime/WebSocketService.cpp ${PROJECT_SOURCE_DIR}/src/realtime/WebSocketService.h
    ${_platform}/AppActivation.cpp ${_platform}/AppActivation.h ${_platform}/Clock.cpp ${_platform}/Clock.h
    ${_platform}/NetworkPath.cpp ${_platform}/NetworkPath.h ${_platform}/SleepWake.cpp ${_platform}/SleepWake.h
    ${_platform}/SystemClock.cpp ${_platform}/SystemClock.h)
  target_include_directories(fuzz_websocket_events PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # clang 14 cannot emit the undefined-behaviour checks for these coroutine frames.
  target_compile_options(fuzz_websocket_events PRIVATE -fno-sanitize=undefined)
  target_link_libraries(fuzz_websocket_events PRIVATE zelk_model Qt6::Network Qt6::WebSockets Qt6::DBus Qt6::Gui
    QCoro6::Core QCoro6::DBus)
  target_link_options(fuzz_websocket_events PRIVATE -fsanitize=fuzzer)
endif()
