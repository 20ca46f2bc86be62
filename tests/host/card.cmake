# Saves through the BIOS card calls across runs of the game (native, and the Windows build under
# Wine), and a card that survives kills (native). Included where the test guests are available.
set(card_emulator "")
if(CMAKE_CROSSCOMPILING)
  set(card_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
foreach(guest card_saver card_loop)
  set(guest_target "")
  if(TARGET guest_${guest})
    set(guest_target guest_${guest})
  endif()
  velko3_add_recompiled_program(NAME test_game_${guest} GUEST ${VELKO3_GUEST_DIR}/${guest}.exe
    SOURCES ${VELKO3_GAME_MAIN} LIBS velko3_host DEPENDS ${guest_target})
endforeach()
if(CMAKE_CROSSCOMPILING)
  set(card_check ${VELKO3_HOST_TOOLS_DIR}/tools/card_check)
else()
  set(card_check $<TARGET_FILE:card_check>)
endif()
add_test(NAME game_card_saves
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/card_saves.sh $<TARGET_FILE:test_game_card_saver>
          ${VELKO3_GUEST_DIR}/card_saver.exe ${card_check} ${card_emulator})
if(NOT CMAKE_CROSSCOMPILING)  # POSIX processes and signals
  add_executable(card_crash card_crash.cpp)
  target_include_directories(card_crash PRIVATE ${VELKO3_ROOT})
  target_compile_options(card_crash PRIVATE ${VELKO3_WARNINGS})
  add_test(NAME game_card_survives_kills
    COMMAND card_crash $<TARGET_FILE:test_game_card_loop> ${VELKO3_GUEST_DIR}/card_loop.exe 200)
endif()
