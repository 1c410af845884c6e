# Push registration: the device token to the server.
target_sources(zelk_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PushRegistrar.cpp ${CMAKE_CURRENT_LIST_DIR}/PushRegistrar.h)
target_link_libraries(zelk_app PUBLIC zelk_api)
