# Runs vantle on the demo bundle without waiting between frames and checks that it stops at the
# game's game_end with its code and that the events printed in the order the frame ran them; the
# ball's end-step line shows three moves of its speed (40 + 3 x 4). The last room plays its chime and
# runs 180 frames before it ends the game.
execute_process(COMMAND ${VANTLE} --fast --frames 600 --save ${SAVE} ${BUNDLE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
message("${output}${errors}")
if(NOT status EQUAL 7)
  message(FATAL_ERROR "vantle exited with ${status}, not game_end's code 7")
endif()
set(expected
    "demo: controller created"
    "demo: ball created"
    "demo: game start"
    "demo: room start"
    "demo: first step, steps=1"
    "demo: ball at x=52"
    "demo: going to the next room"
    "demo: room end"
    "demo: finisher created"
    "demo: room start"
    "demo: chime"
    "demo: ending the game"
    "###game_end###7"
    "demo: game-end script")
set(rest "${output}")
foreach(line IN LISTS expected)
  string(FIND "${rest}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing or out of order: ${line}")
  endif()
  string(LENGTH "${line}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
# Nothing of a later frame: the game's last step event ran once.
string(REGEX MATCHALL "demo: ending the game" endings "${output}")
list(LENGTH endings count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "frames ran after the frame that called game_end")
endif()
