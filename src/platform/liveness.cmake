# Clock, network path, sleep and wake, activation and desktop notifications.
target_sources(zelk_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AppActivation.cpp ${CMAKE_CURRENT_LIST_DIR}/AppActivation.h
  ${CMAKE_CURRENT_LIST_DIR}/Clock.cpp ${CMAKE_CURRENT_LIST_DIR}/Clock.h
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNotifications.cpp ${CMAKE_CURRENT_LIST_DIR}/DesktopNotifications.h
  ${CMAKE_CURRENT_LIST_DIR}/NetworkPath.cpp ${CMAKE_CURRENT_LIST_DIR}/NetworkPath.h
  ${CMAKE_CURRENT_LIST_DIR}/SleepWake.cpp ${CMAKE_CURRENT_LIST_DIR}/SleepWake.h
  ${CMAKE_CURRENT_LIST_DIR}/SystemClock.cpp ${CMAKE_CURRENT_LIST_DIR}/SystemClock.h
  ${CMAKE_CURRENT_LIST_DIR}/VirtualClock.cpp ${CMAKE_CURRENT_LIST_DIR}/VirtualClock.h
)
target_link_libraries(zelk_platform
  PUBLIC Qt6::DBus QCoro6::DBus
  PRIVATE Qt6::Gui Qt6::Network)
