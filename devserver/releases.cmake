target_sources(zelk_devserver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ReleaseNotesRoutes.cpp)
