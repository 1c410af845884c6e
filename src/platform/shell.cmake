# Single instance with deep links, and the desktop's light or dark preference.
target_sources(zelk_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Appearance.cpp ${CMAKE_CURRENT_LIST_DIR}/Appearance.h
  ${CMAKE_CURRENT_LIST_DIR}/DeepLink.cpp ${CMAKE_CURRENT_LIST_DIR}/DeepLink.h
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
)
target_link_libraries(zelk_platform
  PUBLIC Qt6::Gui Qt6::DBus QCoro6::DBus
  PRIVATE Qt6::Network)
