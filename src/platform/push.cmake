# Registration with a push service (none on Linux).
target_sources(zelk_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PushRegistration.cpp ${CMAKE_CURRENT_LIST_DIR}/PushRegistration.h
)
