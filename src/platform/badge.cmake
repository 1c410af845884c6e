# The dock badge: the launcher entry signal on the session bus, and a fake.
target_sources(zelk_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DockBadge.h
  ${CMAKE_CURRENT_LIST_DIR}/UnityLauncherBadge.cpp
)
target_link_libraries(zelk_platform PUBLIC Qt6::DBus)
