# Push devices, notification preferences and billing status.
target_sources(zelk_devserver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AccountRpcRoutes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccountStore.h
)
