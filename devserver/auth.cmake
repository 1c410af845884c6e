target_sources(zelk_devserver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AuthRoutes.cpp ${CMAKE_CURRENT_LIST_DIR}/AuthRoutes.h
  ${CMAKE_CURRENT_LIST_DIR}/JsonInput.cpp ${CMAKE_CURRENT_LIST_DIR}/JsonInput.h
  ${CMAKE_CURRENT_LIST_DIR}/OrganizationRoutes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignInStore.h
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceStore.h
)
