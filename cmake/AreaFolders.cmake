# tests/, bench/ and tests/support/ hold one folder per area; each folder with
# a CMakeLists.txt is added, so an area is added or removed without touching
# the parent. "support" goes first: the other folders link its fixtures.
function(velto_add_area_folders)
  file(GLOB area_dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT area_dirs)
  if("support" IN_LIST area_dirs)
    list(REMOVE_ITEM area_dirs support)
    list(PREPEND area_dirs support)
  endif()
  foreach(area ${area_dirs})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
