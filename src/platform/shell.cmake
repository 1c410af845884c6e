# Single instance with deep links, the desktop's light or dark preference,
# and software updates.
target_sources(zelk_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Appearance.cpp ${CMAKE_CURRENT_LIST_DIR}/Appearance.h
  ${CMAKE_CURRENT_LIST_DIR}/DeepLink.cpp ${CMAKE_CURRENT_LIST_DIR}/DeepLink.h
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
  ${CMAKE_CURRENT_LIST_DIR}/SoftwareUpdate.cpp ${CMAKE_CURRENT_LIST_DIR}/SoftwareUpdate.h
)
target_link_libraries(zelk_platform
  PUBLIC Qt6::Gui Qt6::DBus QCoro6::DBus
  PRIVATE Qt6::Network)
