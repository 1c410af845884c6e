# Single instance with deep links.
target_sources(zelk_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DeepLink.cpp ${CMAKE_CURRENT_LIST_DIR}/DeepLink.h
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
)
target_link_libraries(zelk_platform
  PRIVATE Qt6::Network)
