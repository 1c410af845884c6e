# The session: the application state with the objects it owns, the
# process-wide notifications and the software updater.
target_sources(zelk_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AppEvents.cpp ${CMAKE_CURRENT_LIST_DIR}/AppEvents.h
  ${CMAKE_CURRENT_LIST_DIR}/AppState.cpp ${CMAKE_CURRENT_LIST_DIR}/AppState.h
  ${CMAKE_CURRENT_LIST_DIR}/SoftwareUpdater.cpp ${CMAKE_CURRENT_LIST_DIR}/SoftwareUpdater.h
)
target_link_libraries(zelk_app PUBLIC zelk_api zelk_realtime zelk_store zelk_repositories zelk_calls QCoro6::Core)
