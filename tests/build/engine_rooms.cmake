# The engine's rooms see only the headers of the rooms they link: a source that includes a
# higher room's header does not compile in a lower room. Each planted library compiles
# engine_planted_include.cpp, which includes the header named by TV_PLANTED_HEADER, in a room;
# the back includes must fail to build, and the same headers must build in startup, which
# links every room, so that a failure can only come from the include.
function(tv_engine_planted_include name room header)
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/engine_planted_include.cpp)
  target_link_libraries(${name} PRIVATE tvengine_${room})
  target_compile_definitions(${name} PRIVATE TV_PLANTED_HEADER="${header}")
  add_test(NAME build_${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  # One build of the tree at a time.
  set_tests_properties(build_${name} PROPERTIES LABELS "build;engine" RESOURCE_LOCK build_tree TIMEOUT 600 ${ARGN})
endfunction()

foreach(plant IN ITEMS "store;image/backend.h" "volume;letters/letters.h" "control;startup/engine_globals.h")
  list(GET plant 0 room)
  list(GET plant 1 header)
  get_filename_component(header_name ${header} NAME_WE)
  tv_engine_planted_include(engine_back_include_${room}_${header_name} ${room} ${header} WILL_FAIL TRUE)
  tv_engine_planted_include(engine_down_include_${header_name} startup ${header})
endforeach()

# A call that runs back up without an include: the check of the rooms' symbols
# (drivers/engine/room_calls.cmake) names it when the planted library counts as the store's.
add_library(engine_planted_call STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/engine_planted_call.cpp)
add_test(NAME build_engine_back_call_store_volume
         COMMAND sh -c "\"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --target engine_planted_call && \"${CMAKE_COMMAND}\" -DNM=${CMAKE_NM} -DROOMS_FILE=${TV_ENGINE_ROOMS_FILE} -DPLANT_ROOM=store -DPLANT_LIBRARY=$<TARGET_FILE:engine_planted_call> -P \"${CMAKE_SOURCE_DIR}/drivers/engine/room_calls.cmake\"")
set_tests_properties(build_engine_back_call_store_volume PROPERTIES LABELS "build;engine" RESOURCE_LOCK build_tree TIMEOUT 600
                     PASS_REGULAR_EXPRESSION "store calls up into volume: [^ ]*VolRelease")
