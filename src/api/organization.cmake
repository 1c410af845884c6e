target_sources(zelk_api PRIVATE ${CMAKE_CURRENT_LIST_DIR}/OrganizationService.cpp ${CMAKE_CURRENT_LIST_DIR}/OrganizationService.h)
